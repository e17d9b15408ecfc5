#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/page_cache.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>

namespace quillo::platform {

using chromium::qs;
using chromium::str;

namespace {

constexpr std::size_t kMaxPicture = 16u << 20;
// How much of a picture's stream one read asks for.
constexpr int kStreamRead = 1 << 20;

// The kind of a picture the filter tests, by its type; empty for others.
std::string pictureExtension(std::string_view mimeType)
{
    const std::string type = ascii::lower(ascii::trim(mimeType.substr(0, mimeType.find(';'))));
    if (type == "image/gif")
        return "gif";
    if (type == "image/jpeg" || type == "image/jpg" || type == "image/pjpeg")
        return "jpg";
    return {};
}

// A response header's value (the first of that name), empty when there is none.
std::string headerValue(const QJsonArray& headers, std::string_view name)
{
    for (const QJsonValue& header : headers) {
        const QJsonObject entry = header.toObject();
        if (ascii::equalsIgnoreCase(str(entry.value("name")), name))
            return str(entry.value("value"));
    }
    return {};
}

} // namespace

// The pictures: GIF and JPEG pictures are held (Fetch, at their response) until their bytes have
// been taken, so that each is kept in the page-picture store before its page completes; the
// stores run apart from the event loop, and a picture goes on to the page as soon as it was taken.
QJsonObject ChromiumBrowser::pictureInterception()
{
    return QJsonObject{{"urlPattern", "*"}, {"resourceType", "Image"}, {"requestStage", "Response"}};
}

bool ChromiumBrowser::keepsPictures() const
{
    return !options_.cacheFolder.empty();
}

void ChromiumBrowser::onPictureResponse(const QJsonObject& params)
{
    const QString requestId = params.value("requestId").toString();
    const QJsonArray headers = params.value("responseHeaders").toArray();
    const std::string url = str(params.value("request").toObject().value("url"));
    const std::string ext = pictureExtension(headerValue(headers, "content-type"));
    const std::string length = headerValue(headers, "content-length");
    const auto declared = parseInteger<std::uint64_t>(ascii::trim(length));
    // The length told is that of the bytes sent: the picture of a coded body (gzip...) may be far
    // longer, and is known only as it is read.
    const std::string coding = ascii::lower(ascii::trim(headerValue(headers, "content-encoding")));
    const bool coded = !coding.empty() && coding != "identity";
    if (!keepsPictures() || params.contains("responseErrorReason") || params.value("responseStatusCode").toInt() != 200 ||
        ext.empty() || (declared && *declared > kMaxPicture) || !FolderPageCache::storableAddress(url)) {
        send("Fetch.continueRequest", QJsonObject{{"requestId", requestId}});
        return;
    }
    // The picture is counted for its window's next DocumentComplete from here on.
    const std::string frameId = str(params.value("frameId"));
    std::shared_ptr<ChromiumWindow> window = windowOfTarget(frameId);
    if (!window)
        window = windowOfFrame(frameId);
    std::weak_ptr<ChromiumWindow> weak = window;
    std::uint64_t number = 0;
    if (window)
        number = window->PictureComing();
    if (!declared || coded)
        return streamPicture(weak, number, requestId, params.value("responseStatusCode").toInt(), headers, url, ext);
    ask("Fetch.getResponseBody", QJsonObject{{"requestId", requestId}}, {},
        [this, weak, number, url, ext](Result<QJsonObject> body) {
            std::optional<std::string> bytes;
            if (body) {
                bytes = str(body->value("body"));
                if (body->value("base64Encoded").toBool())
                    bytes = base64::decode(*bytes);
            }
            if (!bytes || bytes->size() > kMaxPicture)
                return pictureKept(weak, number);
            storePicture(weak, number, url, std::move(*bytes), ext);
        });
    // Let go at once: Chromium hands the response on to the page as soon as it has read the body
    // for us, without waiting for us to have the answer.
    send("Fetch.continueRequest", QJsonObject{{"requestId", requestId}});
}

// A picture whose length was not told (or whose body came coded) is read as a stream, so that no
// more than the store's size is ever asked for: one within it is handed on to the page as it
// came; one beyond it fails (a picture nobody could test is not shown).
struct ChromiumBrowser::StreamedPicture {
    std::weak_ptr<ChromiumWindow> window;
    std::uint64_t number = 0;
    QString requestId;
    int status = 0;
    QJsonArray headers;
    std::string url;
    std::string ext;
    QString stream;
    std::string bytes;
};

void ChromiumBrowser::streamPicture(std::weak_ptr<ChromiumWindow> window, std::uint64_t number, const QString& requestId,
                                   int status, const QJsonArray& headers, const std::string& url, const std::string& ext)
{
    auto picture = std::make_shared<StreamedPicture>();
    picture->window = std::move(window);
    picture->number = number;
    picture->requestId = requestId;
    picture->status = status;
    // The body handed on is whole and decoded: the headers that described its sending go.
    for (const QJsonValue& header : headers) {
        const std::string name = str(header.toObject().value("name"));
        if (!ascii::equalsIgnoreCase(name, "transfer-encoding") && !ascii::equalsIgnoreCase(name, "content-encoding") &&
            !ascii::equalsIgnoreCase(name, "content-length"))
            picture->headers.append(header);
    }
    picture->url = url;
    picture->ext = ext;
    ask("Fetch.takeResponseBodyAsStream", QJsonObject{{"requestId", requestId}}, {},
        [this, picture](Result<QJsonObject> taken) {
            if (!taken || !taken->value("stream").isString()) {
                send("Fetch.continueRequest", QJsonObject{{"requestId", picture->requestId}});
                return pictureKept(picture->window, picture->number);
            }
            picture->stream = taken->value("stream").toString();
            readPicture(picture);
        });
}

void ChromiumBrowser::readPicture(const std::shared_ptr<StreamedPicture>& picture)
{
    ask("IO.read", QJsonObject{{"handle", picture->stream}, {"size", kStreamRead}}, {},
        [this, picture](Result<QJsonObject> read) {
            std::optional<std::string> chunk;
            if (read) {
                chunk = str(read->value("data"));
                if (read->value("base64Encoded").toBool())
                    chunk = base64::decode(*chunk);
            }
            if (chunk)
                picture->bytes += *chunk;
            if (chunk && picture->bytes.size() <= kMaxPicture && !read->value("eof").toBool())
                return readPicture(picture);
            send("IO.close", QJsonObject{{"handle", picture->stream}});
            if (!chunk || picture->bytes.size() > kMaxPicture) {
                fail(picture->requestId.toStdString());
                return pictureKept(picture->window, picture->number);
            }
            send("Fetch.fulfillRequest", QJsonObject{{"requestId", picture->requestId},
                                                     {"responseCode", picture->status},
                                                     {"responseHeaders", picture->headers},
                                                     {"body", qs(base64::encode(picture->bytes))}});
            storePicture(picture->window, picture->number, picture->url, std::move(picture->bytes), picture->ext);
        });
}

// Stores a picture on a writer thread; its window learns of it from the event loop.
void ChromiumBrowser::storePicture(std::weak_ptr<ChromiumWindow> window, std::uint64_t number, std::string url,
                                   std::string bytes, std::string ext)
{
    auto& writers = pictures_.writers;
    if (!writers) {
        writers = std::make_unique<QThreadPool>();
        writers->setMaxThreadCount(2);
    }
    const std::filesystem::path folder = options_.cacheFolder;
    writers->start([this, folder, window = std::move(window), number, url = std::move(url),
                    bytes = std::move(bytes), ext = std::move(ext)] {
        FolderPageCache(folder).store(url, bytes, ext);
        QMetaObject::invokeMethod(
            this, [this, window, number] { pictureKept(window, number); }, Qt::QueuedConnection);
    });
}

// A picture is kept (or given up): its window's events go on once the messages at hand are handled.
void ChromiumBrowser::pictureKept(std::weak_ptr<ChromiumWindow> window, std::uint64_t number)
{
    if (number == 0)
        return;
    pictures_.kept.push_back({std::move(window), number});
    drain();
}

void ChromiumBrowser::takeKeptPictures()
{
    auto kept = std::move(pictures_.kept);
    pictures_.kept.clear();
    for (const auto& [weak, number] : kept)
        if (auto window = weak.lock()) {
            window->PictureKept(number);
            advance(window);
        }
}

void ChromiumBrowser::stopWriters()
{
    if (pictures_.writers)
        pictures_.writers->waitForDone();
    pictures_.kept.clear();
}

} // namespace quillo::platform
