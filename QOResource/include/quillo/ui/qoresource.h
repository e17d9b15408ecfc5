#pragma once
// QOResourceClass: the picture store that hands the manager the pictures of its windows by key.
//
// The fourteen pictures are files of <program folder>/pictures. A hidden holder loads them all at
// the first request and keeps them until Class_Terminate (or the store's end), so every request for
// a key gives the same picture object.
//
// Where the pictures are meant to sit:
//   "LEFT"       182 x 454  left strip of the main window; its menu spot (for "MENU0".."MENU3") is
//                           at (6, 112), the report buttons go near its foot
//   "MAIN"       445 x 454  each panel of the main window; headings from (24, 22), content below y 64
//   "BIGHEAD"    615 x  81  head of the visit-log window; text on the left two thirds
//   "SMALLHEAD"  391 x  88  heads of the smaller dialogs; text on the left, from (16, 14)
//   "LOGIN"      298 x 446  the login window; its fields and buttons go below y 200
//   "INTRO"      391 x 258  an introduction picture
//   "MENU0".."MENU3" 170 x 146  the four-item menu with item n lit (items of 36 pixels from y 1)
//   "LARGEBUTTON" 141 x 25, "MIDDLEBUTTON" 88 x 25, "SMALLBUTTON" 41 x 21, "BIGBUTTON" 103 x 25:
//                           up pictures of the picture buttons
#include "quillo/ui/picture.h"

#include <QString>

#include <array>
#include <memory>
#include <string_view>

namespace quillo::ui {

namespace qoresource {
inline constexpr std::string_view ComponentName = "QOResource";
inline constexpr std::string_view QOResourceClassId = "{3C3F36C4-2F5A-4AEB-88B7-4608308BF3F0}";
inline constexpr std::string_view QOResourceProgId = "QOResource.QOResourceClass";
inline constexpr std::string_view QOResourceInterfaceId = "{2C8467DF-FB93-4C53-B36C-42CCC421226F}";

struct PictureKey {
    const char16_t* key;
    const char* file; // in <program folder>/pictures
    int width;
    int height;
};

// The keys in the order GetPicture compares them.
inline constexpr std::array<PictureKey, 14> PictureKeys{{
    {u"LEFT", "left.jpg", 182, 454},
    {u"MAIN", "main.jpg", 445, 454},
    {u"BIGHEAD", "bighead.jpg", 615, 81},
    {u"SMALLHEAD", "smallhead.jpg", 391, 88},
    {u"LOGIN", "login.jpg", 298, 446},
    {u"INTRO", "intro.jpg", 391, 258},
    {u"MENU0", "menu0.jpg", 170, 146},
    {u"MENU1", "menu1.jpg", 170, 146},
    {u"MENU2", "menu2.jpg", 170, 146},
    {u"MENU3", "menu3.jpg", 170, 146},
    {u"LARGEBUTTON", "largebutton.jpg", 141, 25},
    {u"SMALLBUTTON", "smallbutton.jpg", 41, 21},
    {u"MIDDLEBUTTON", "middlebutton.jpg", 88, 25},
    {u"BIGBUTTON", "bigbutton.jpg", 103, 25},
}};
} // namespace qoresource

class ResourceForm;

class QOResourceClass {
public:
    QOResourceClass();
    ~QOResourceClass();
    QOResourceClass(const QOResourceClass&) = delete;
    QOResourceClass& operator=(const QOResourceClass&) = delete;

    // Does nothing.
    void Class_Initialize();
    // Releases the holder with its pictures; the next request loads them again.
    void Class_Terminate();
    // The picture under the key (letter case counts, no trimming), or no picture for any other text.
    Picture GetPicture(const QString& Res);

private:
    std::unique_ptr<ResourceForm> holder_;
};

namespace qoresource {
// Makes the store from its class identifier (braces included, hex digits in any letter case) or its
// programmatic name (any letter case); nothing for any other text.
std::unique_ptr<QOResourceClass> CreateObject(std::string_view classIdOrProgId);
} // namespace qoresource

} // namespace quillo::ui
