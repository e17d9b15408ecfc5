/*
 * Serves named pictures from the fixed key table in qoresource::PictureKeys. GetPicture matches
 * the text exactly against each key, builds a ResourceForm on the first hit, and returns the
 * picture at that key's index. The ResourceForm loads every picture of the table at once and lives
 * until Class_Terminate or the destructor resets it, so a later request loads them all again.
 * CreateObject builds a store only for the class id or the prog id, compared without regard to
 * ASCII case.
 */
#include "quillo/ui/qoresource.h"

#include "quillo/ui/family_look.h"
#include "quillo/platform/ascii.h"


namespace quillo::ui {

// The hidden holder of the pictures: made at the first request, never shown.
class ResourceForm {
public:
    ResourceForm()
    {
        // The index here is the same index GetPicture finds for a key, so pictures_ stays aligned
        // with PictureKeys entry by entry.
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
        // The comparison is exact and case-sensitive, with no trimming, so "left" or " LEFT"
        // reaches the empty return.
        if (Res == QStringView(qoresource::PictureKeys[i].key)) {
            if (!holder_) {
                holder_ = std::make_unique<ResourceForm>();
            }
            return holder_->picture(i);
        }
    }
    // A miss creates no holder, so it loads nothing.
    return {};
}

namespace qoresource {

std::unique_ptr<QOResourceClass> CreateObject(std::string_view classIdOrProgId)
{
    const auto same = quillo::ascii::equalsIgnoreCase;
    if (same(classIdOrProgId, QOResourceClassId) || same(classIdOrProgId, QOResourceProgId)) {
        return std::make_unique<QOResourceClass>();
    }
    return nullptr;
}

} // namespace qoresource

} // namespace quillo::ui
