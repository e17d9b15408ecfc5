/*
 * Gives the program's shared look: a fixed pale blue background, navy headings, one family font
 * and pictures loaded from a "pictures" folder beside the program. applyFamilyLook is the entry
 * point: it loads the font alias file once through fontconfig, turning each aliased family's match
 * into a Qt font substitution, installs the on-screen keeper, and sets the Fusion style, the
 * application font and the palette. Button faces are JPEG files named by size and state, held in a
 * weak cache so buttons showing the same face share one set of pixmaps. The make and place helpers
 * build window heads, labels and rows of buttons on top of these.
 */
#include "quillo/ui/family_look.h"
#include "quillo/ui/placement.h"

#include "quillo/platform/paths.h"
#include "quillo/ui/tnwbutton.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>

#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>

namespace quillo::ui {

namespace {

// The names that the alias file maps; Qt learns each one's match so that QFont finds it at once.
constexpr std::array<const char*, 8> kAliasedFamilies{
    "굴림", "Gulim", "굴림체", "GulimChe", "돋움", "Dotum", "바탕", "Batang",
};

// The family that fontconfig gives for a name, or empty when it gives none.
QString fontconfigMatch(const char* family)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        return {};
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    // The current configuration's substitution rules (the alias file's among them) run before the
    // defaults are filled in, so FcFontMatch answers as it would for an application asking for
    // this name.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString name;
    FcChar8* matched = nullptr;
    // Takes the first family value of the match; no match or no family value leaves the name
    // empty.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched) {
        name = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    }
    // The matched string points into the match pattern, so it is copied into name before the
    // pattern is destroyed; both patterns are owned here.
    if (match) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return name;
}

// A button face's file-name stem and its pixel size.
struct FaceInfo {
    const char* stem;
    QSize size;
};

FaceInfo faceInfo(ButtonFace face)
{
    switch (face) {
    case ButtonFace::Large: return {"largebutton", {141, 25}};
    case ButtonFace::Middle: return {"middlebutton", {88, 25}};
    case ButtonFace::Small: return {"smallbutton", {41, 21}};
    case ButtonFace::Big: return {"bigbutton", {103, 25}};
    }
    // Reached only for a value outside the four enumerators; such a face falls back to the Middle
    // face.
    return {"middlebutton", {88, 25}};
}

} // namespace

QColor familyBackground() { return QColor(206, 228, 255); }
QColor headingColour() { return QColor(19, 66, 118); }
QString familyFontName() { return QStringLiteral("굴림"); }

QFont familyFont(qreal pointSize, bool bold)
{
    QFont font(familyFontName());
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont headingFont() { return familyFont(9.0, true); }

// The alias file sits directly in the program folder.
std::filesystem::path fontAliasFile() { return platform::programFolder() / "quillo-fonts.conf"; }

bool loadFamilyFonts()
{
    // After one success, later calls return true without parsing again; a failure leaves the flag
    // false, so a later call tries again.
    static bool loaded = false;
    if (loaded) {
        return true;
    }
    const std::string path = fontAliasFile().string();
    // With no alias file nothing changes and QFont keeps its own lookup for these names.
    if (!QFile::exists(QString::fromStdString(path))) {
        return false;
    }
    FcConfig* config = FcConfigGetCurrent();
    // A file that fails to load gives false, and no substitutions are set.
    if (!config || !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue)) {
        return false;
    }
    for (const char* family : kAliasedFamilies) {
        const QString target = fontconfigMatch(family);
        const QString name = QString::fromUtf8(family);
        // A substitution is set only when fontconfig names a different family: if "Gulim" matches
        // "Gulim" itself nothing is set. Earlier substitutes are removed first, so the match is
        // the only one.
        if (!target.isEmpty() && target.compare(name, Qt::CaseInsensitive) != 0) {
            QFont::removeSubstitutions(name);
            QFont::insertSubstitution(name, target);
        }
    }
    loaded = true;
    return true;
}

void applyFamilyLook(QApplication& app)
{
    // The result is ignored: without the alias file the rest of the look is still applied.
    loadFamilyFonts();
    keepWindowsOnScreen(app);
    // When the Fusion style cannot be created, the current style stays.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        app.setStyle(fusion); // the application takes it
    }
    QApplication::setFont(familyFont(9.0));

    QPalette palette = app.palette();
    const QColor background = familyBackground();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(236, 244, 255));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, QColor(232, 241, 255));
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(44, 104, 170));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 236));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::Link, headingColour());
    // setColor without a group sets every colour group; these three lines then override only the
    // Disabled group for the three text roles.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 140, 160));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 140, 160));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 140, 160));
    QApplication::setPalette(palette);
}

void applyFamilyBackground(QWidget& widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, familyBackground());
    widget.setPalette(palette);
    // Without auto-fill, a child widget does not paint its own Window colour, and the new
    // background would not show.
    widget.setAutoFillBackground(true);
}

std::filesystem::path picturesFolder() { return platform::programFolder() / "pictures"; }

Picture loadFamilyPicture(const QString& fileName)
{
    // Refuses empty names, names containing a slash and names starting with a dot, so only files
    // directly inside the pictures folder are read; "sub/x.jpg" and "..x.jpg" both give an empty
    // picture.
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.startsWith(u'.')) {
        return {};
    }
    const QString path = QString::fromStdString((picturesFolder() / fileName.toStdString()).string());
    QPixmap pixmap;
    // A file that is missing or unreadable gives an empty picture and no error.
    if (!pixmap.load(path)) {
        return {};
    }
    return makePicture(std::move(pixmap));
}

QString buttonFaceFile(ButtonFace face, ButtonState state)
{
    // Example: Large with Down gives "largebutton_down.jpg", and Small with Up gives
    // "smallbutton.jpg".
    QString name = QString::fromLatin1(faceInfo(face).stem);
    switch (state) {
    case ButtonState::Up: break;
    case ButtonState::Down: name += QStringLiteral("_down"); break;
    case ButtonState::On: name += QStringLiteral("_on"); break;
    case ButtonState::Disable: name += QStringLiteral("_disable"); break;
    }
    return name + QStringLiteral(".jpg");
}

QSize buttonFaceSize(ButtonFace face) { return faceInfo(face).size; }

ButtonFaces buttonFaces(ButtonFace face)
{
    // Held weakly, so the pictures end with the last button that shows them (and never outlive
    // the application object).
    static std::array<std::array<std::weak_ptr<const QPixmap>, 4>, 4> cache;
    // The cache has four rows of four entries, indexed by the enumerators' underlying values,
    // which must stay below four.
    auto& held = cache[static_cast<size_t>(face)];
    auto get = [&](ButtonState state) {
        auto& entry = held[static_cast<size_t>(state)];
        // A pixmap still held by some button is reused; otherwise the file is read again. A failed
        // read stores an empty pointer, so the next call tries the file again.
        Picture picture = entry.lock();
        if (!picture) {
            picture = loadFamilyPicture(buttonFaceFile(face, state));
            entry = picture;
        }
        return picture;
    };
    return {get(ButtonState::Up), get(ButtonState::Down), get(ButtonState::On), get(ButtonState::Disable)};
}

void applyButtonFaces(TNWButton& button, ButtonFace face)
{
    // The up picture is set last because its setter is the one that resizes an auto-sized button
    // and repaints it.
    const ButtonFaces faces = buttonFaces(face);
    button.setDownPicture(faces.down);
    button.setOnPicture(faces.on); // the reduced button has no hover picture and ignores it
    button.setDisablePicture(faces.disable);
    button.setUpPicture(faces.up);
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& place, const QFont& font, Qt::Alignment align)
{
    // The parent owns the new label; the returned pointer is not an owner.
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setGeometry(place);
    label->setAlignment(align);
    return label;
}

QLabel* makeWindowHead(QWidget* window, const QString& pictureFile, const QString& heading, const QString& note,
                       int noteWidth)
{
    auto* head = new QLabel(window);
    // The object names pbHead and lbNote let callers find these labels with findChild.
    head->setObjectName(QStringLiteral("pbHead"));
    // With a picture, the head takes the picture's size; without one, it becomes a white band as
    // wide as the window (zero with no window) and 81 pixels high. Title and note are both
    // noteWidth wide, the note filling the head below y 23 less 5 pixels, e.g. 53 pixels in an
    // 81-pixel head.
    const Picture picture = loadFamilyPicture(pictureFile);
    if (picture) {
        head->setPixmap(*picture);
        head->setGeometry(QRect(QPoint(0, 0), picture->size()));
    } else {
        head->setStyleSheet(QStringLiteral("background: white;"));
        head->setGeometry(0, 0, window ? window->width() : 0, 81);
    }
    QLabel* title = makeLabel(head, heading, QRect(16, 5, noteWidth, 16), headingFont());
    QPalette navy = title->palette();
    navy.setColor(QPalette::WindowText, headingColour());
    title->setPalette(navy);
    QLabel* noteLabel = makeLabel(head, note, QRect(16, 23, noteWidth, head->height() - 28), familyFont(),
                                  Qt::AlignLeft | Qt::AlignTop);
    noteLabel->setObjectName(QStringLiteral("lbNote"));
    return head;
}

TNWButton* makeButton(QWidget* parent, const QString& name, const QString& caption)
{
    // The parent owns the new button.
    auto* button = new TNWButton(parent);
    button->setObjectName(name);
    button->setCaption(caption);
    return button;
}

void placeButtons(std::initializer_list<TNWButton*> buttons, ButtonFace face, QPoint topLeft, int gap)
{
    // Every button gets the face's pictures, the family font and the face's size, laid out left to
    // right; e.g. Middle with topLeft (10, 5) and gap 6 puts the first at x 10 and the second at
    // 10 + 88 + 6 = 104. No pointer may be null.
    const QSize size = buttonFaceSize(face);
    int x = topLeft.x();
    for (TNWButton* button : buttons) {
        applyButtonFaces(*button, face);
        button->setFont(familyFont());
        button->setGeometry(x, topLeft.y(), size.width(), size.height());
        x += size.width() + gap;
    }
}

} // namespace quillo::ui
