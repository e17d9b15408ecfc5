#pragma once
// The component TNWControl: its one control, TNWButton, by class identifier and programmatic name.
#include <QWidget>

#include <memory>
#include <string_view>

namespace quillo::ui::tnwcontrol {

inline constexpr std::string_view ComponentName = "TNWControl";
inline constexpr std::string_view TNWButtonClassId = "{953340ED-312B-48CA-BD57-85587C6BD982}";
inline constexpr std::string_view TNWButtonProgId = "TNWControl.TNWButton";
inline constexpr std::string_view TNWButtonInterfaceId = "{4A749957-778E-4083-83CF-3BF133AD4C15}";
inline constexpr std::string_view TNWButtonEventInterfaceId = "{275BA553-DF63-459C-B92F-717967FF3DC7}";

// Dispatch identifiers of the button's members and of its event.
namespace DispId {
inline constexpr int NormalImage = 0x6003000B;
inline constexpr int DownPicture = 0x68030006;
inline constexpr int OnPicture = 0x68030005;
inline constexpr int UpPicture = 0x68030004;
inline constexpr int DisablePicture = 0x68030003;
inline constexpr int Caption = 0x68030002;
inline constexpr int Enabled = 0x68030001;
inline constexpr int AutoSize = 0x68030000;
inline constexpr int Click = 1;
} // namespace DispId

// The member's name for a dispatch identifier ("UpPicture", "Click", ...), or empty for an unknown one.
std::string_view MemberName(int dispId);

// Makes a control of this component from its class identifier (braces included, hex digits in any
// letter case) or its programmatic name (any letter case). Nothing for any other text.
std::unique_ptr<QWidget> CreateControl(std::string_view classIdOrProgId, QWidget* parent = nullptr);

} // namespace quillo::ui::tnwcontrol
