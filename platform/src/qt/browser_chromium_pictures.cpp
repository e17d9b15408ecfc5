#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/page_cache.h"

#include <QJsonObject>

namespace quillo::platform {

using chromium::str;

namespace {

constexpr std::size_t kMaxPicture = 16u << 20;

// The kind of a picture the filter tests, by its type; empty for others.
std::string pictureExtension(const std::string& mimeType)
{
    if (mimeType == "image/gif")
        return "gif";
    if (mimeType == "image/jpeg" || mimeType == "image/jpg" || mimeType == "image/pjpeg")
        return "jpg";
    return {};
}

} // namespace

// The pictures: GIF and JPEG pictures that load are noted with their addresses, and kept in the
// page-picture store when they finished.
void ChromiumBrowser::listenForPictures()
{
    listenInWindow("Network.responseReceived",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject& params, const std::string& sessionId) {
                       const QJsonObject response = params.value("response").toObject();
                       const std::string ext = pictureExtension(str(response.value("mimeType")));
                       if (str(params.value("type")) == "Image" && !ext.empty() && response.value("status").toInt() == 200)
                           pictures_[{sessionId, str(params.value("requestId"))}] = {str(response.value("url")), ext};
                   });
    listenInWindow("Network.loadingFinished", [this](const std::shared_ptr<ChromiumWindow>& window,
                                                     const QJsonObject& params, const std::string& sessionId) {
        keepPicture(window, sessionId, params);
    });
    listenInWindow("Network.loadingFailed",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject& params, const std::string& sessionId) {
                       pictures_.erase({sessionId, str(params.value("requestId"))});
                   });
}

// A picture that finished loading goes into the page-picture store before its window's next
// DocumentComplete goes out (that event waits for it).
void ChromiumBrowser::keepPicture(const std::shared_ptr<ChromiumWindow>& window, const std::string& sessionId,
                                  const QJsonObject& params)
{
    auto it = pictures_.find({sessionId, str(params.value("requestId"))});
    if (it == pictures_.end())
        return;
    const auto [url, ext] = it->second;
    pictures_.erase(it);
    if (options_.cacheFolder.empty() || params.value("encodedDataLength").toDouble() > kMaxPicture ||
        !FolderPageCache::storableAddress(url))
        return;
    const std::uint64_t number = window->nextPicture_++;
    window->picturesPending_.insert(number);
    std::weak_ptr<ChromiumWindow> weak = window;
    const std::filesystem::path folder = options_.cacheFolder;
    ask("Network.getResponseBody", QJsonObject{{"requestId", params.value("requestId")}}, sessionId,
        [this, weak, number, folder, url = url, ext = ext](Result<QJsonObject> body) {
            auto window = weak.lock();
            if (!window)
                return;
            window->picturesPending_.erase(number);
            if (body) {
                std::string bytes = str(body->value("body"));
                std::optional<std::string> decoded = std::move(bytes);
                if (body->value("base64Encoded").toBool())
                    decoded = base64::decode(*decoded);
                if (decoded && decoded->size() <= kMaxPicture)
                    FolderPageCache(folder).store(url, *decoded, ext);
            }
            advance(window);
        });
}

} // namespace quillo::platform
