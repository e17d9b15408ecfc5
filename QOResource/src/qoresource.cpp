#include "quillo/ui/qoresource.h"

#include "quillo/ui/family_look.h"

#include <algorithm>
#include <cctype>

namespace quillo::ui {

// The hidden holder of the pictures: made at the first request, never shown.
class ResourceForm {
public:
    ResourceForm()
    {
        for (size_t i = 0; i < qoresource::PictureKeys.size(); ++i) {
            pictures_[i] = loadFamilyPicture(QString::fromLatin1(qoresource::PictureKeys[i].file));
        }
    }

    const Picture& picture(size_t index) const { return pictures_[index]; }

private:
    std::array<Picture, qoresource::PictureKeys.size()> pictures_;
};

QOResourceClass::QOResourceClass() { Class_Initialize(); }

QOResourceClass::~QOResourceClass() { Class_Terminate(); }

void QOResourceClass::Class_Initialize() {}

void QOResourceClass::Class_Terminate() { holder_.reset(); }

Picture QOResourceClass::GetPicture(const QString& Res)
{
    for (size_t i = 0; i < qoresource::PictureKeys.size(); ++i) {
        if (Res == QStringView(qoresource::PictureKeys[i].key)) {
            if (!holder_) {
                holder_ = std::make_unique<ResourceForm>();
            }
            return holder_->picture(i);
        }
    }
    return {};
}

namespace qoresource {

std::unique_ptr<QOResourceClass> CreateObject(std::string_view classIdOrProgId)
{
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (same(classIdOrProgId, QOResourceClassId) || same(classIdOrProgId, QOResourceProgId)) {
        return std::make_unique<QOResourceClass>();
    }
    return nullptr;
}

} // namespace qoresource

} // namespace quillo::ui
