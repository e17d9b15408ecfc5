/*
 * Maps the component's dispatch identifiers to member names with a linear search of a nine-entry
 * table, and creates a TNWButton when given the button's class identifier or its programmatic
 * name, compared without regard to ASCII letter case.
 */
#include "quillo/ui/tnwcontrol_component.h"

#include "quillo/ui/tnwbutton.h"
#include "quillo/platform/ascii.h"

#include <array>
#include <utility>

namespace quillo::ui::tnwcontrol {

std::string_view MemberName(int dispId)
{
    static constexpr std::array<std::pair<int, std::string_view>, 9> kMembers{{
        {DispId::NormalImage, "NormalImage"},
        {DispId::DownPicture, "DownPicture"},
        {DispId::OnPicture, "OnPicture"},
        {DispId::UpPicture, "UpPicture"},
        {DispId::DisablePicture, "DisablePicture"},
        {DispId::Caption, "Caption"},
        {DispId::Enabled, "Enabled"},
        {DispId::AutoSize, "AutoSize"},
        {DispId::Click, "Click"},
    }};
    for (const auto& [id, name] : kMembers) {
        if (id == dispId) {
            return name;
        }
    }
    // An unknown identifier gives an empty view.
    return {};
}

std::unique_ptr<QWidget> CreateControl(std::string_view classIdOrProgId, QWidget* parent)
{
    // Example: "tnwcontrol.tnwbutton", or the class identifier in lower case, both create a Full
    // button; the caller owns the result through the unique_ptr.
    if (quillo::ascii::equalsIgnoreCase(classIdOrProgId, TNWButtonClassId) || quillo::ascii::equalsIgnoreCase(classIdOrProgId, TNWButtonProgId)) {
        return std::make_unique<TNWButton>(parent);
    }
    return nullptr;
}

} // namespace quillo::ui::tnwcontrol
