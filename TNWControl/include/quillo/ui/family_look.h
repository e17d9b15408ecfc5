#pragma once
// The family's look: the background colour, the font "굴림" and the shared button faces.
//
// Every program of the family calls applyFamilyLook() once, right after making its QApplication:
// it loads the font alias file of the program folder (quillo-fonts.conf, which makes "굴림" and the
// other Korean Windows font names resolve to the Nanum fonts), sets "굴림" 9 points as the
// application's font and the family colours as its palette, and keeps every top-level window
// within its screen as it is shown (placement.h).
#include "quillo/ui/picture.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <QRect>

#include <filesystem>
#include <initializer_list>

class QApplication;
class QLabel;
class QWidget;

namespace quillo::ui {

class TNWButton;

QColor familyBackground();   // RGB 206, 228, 255: the background of every window
QColor headingColour();      // RGB 19, 66, 118: headings and titles
QString familyFontName();    // "굴림"
QFont familyFont(qreal pointSize = 9.0, bool bold = false);
QFont headingFont();         // bold 9-point "굴림"

std::filesystem::path fontAliasFile(); // <program folder>/quillo-fonts.conf

// Loads the font alias file into fontconfig and teaches Qt the same names. True when the file was
// loaded; safe to call more than once.
bool loadFamilyFonts();

void applyFamilyLook(QApplication& app);

// Gives one window (or panel) the family background, for windows shown outside the family palette.
void applyFamilyBackground(QWidget& widget);

// The family's pictures: files in <program folder>/pictures.
std::filesystem::path picturesFolder();
// A picture of that folder by file name ("middlebutton.jpg"); no picture when it is missing or unreadable.
Picture loadFamilyPicture(const QString& fileName);

// The four sizes of button faces (the same as the picture store's button pictures).
enum class ButtonFace { Large, Middle, Small, Big };
enum class ButtonState { Up, Down, On, Disable };

// File name of a face: "largebutton.jpg", "largebutton_down.jpg", "largebutton_on.jpg", "largebutton_disable.jpg".
QString buttonFaceFile(ButtonFace face, ButtonState state);
QSize buttonFaceSize(ButtonFace face);

struct ButtonFaces {
    Picture up;
    Picture down;
    Picture on;
    Picture disable;
};

// The four pictures of a face. While any button holds them, every call gives the same objects.
ButtonFaces buttonFaces(ButtonFace face);
// Puts the four pictures of a face on a button (the reduced button takes all but the hover picture).
void applyButtonFaces(TNWButton& button, ButtonFace face);

// Pieces that the family's windows are built from.
// A label with the text in the font at a fixed place.
QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& place, const QFont& font,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A window's head across its top: the picture of that name (white when it is missing) at its own
// size, the heading in bold navy on its left part and the note (several lines) under it, within
// noteWidth. The head is named "pbHead" and the note "lbNote".
QLabel* makeWindowHead(QWidget* window, const QString& pictureFile, const QString& heading, const QString& note,
                       int noteWidth);
// A picture button with its object name and caption (faces and place come with placeButtons).
TNWButton* makeButton(QWidget* parent, const QString& name, const QString& caption);
// Gives the buttons the face and places them side by side from topLeft, gap pixels apart.
void placeButtons(std::initializer_list<TNWButton*> buttons, ButtonFace face, QPoint topLeft, int gap);

} // namespace quillo::ui
