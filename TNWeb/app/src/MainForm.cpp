/*
 * Builds the manager's main settings window. A left strip holds four menu pictures and click areas
 * that switch among four panels (site blocking, spam blocking, results, management), all drawn on
 * one shared spot. Each radio pair's handler marks a change kind in the context and enables
 * "적용하기". InitForm loads the stored options and drives those same handlers; ApplySettings reads
 * the radios back, saves them and sends the marks as change messages. Controls are found again by
 * object name through option() and button(), so those names must stay unique in the window.
 * Pictures are put in and taken out by LoadPictures and ReleasePictures, apart from building.
 */
#include "MainForm.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include "FormKit.h"
#include "PasswordForm.h"
#include "QuilloPassForm.h"
#include "SiteListForm.h"
#include "WebLogForm.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/ui/placement.h"
#include "quillo/ui/tnwbutton.h"

#ifndef QUILLO_VERSION_MAJOR
#define QUILLO_VERSION_MAJOR 1
#define QUILLO_VERSION_MINOR 0
#endif

namespace quillo::manager {

namespace {

constexpr int kStripWidth = 182;  // "LEFT"
constexpr int kPanelWidth = 445;  // "MAIN"
constexpr int kPanelHeight = 454;
constexpr int kBottomHeight = 44;
constexpr QPoint kMenuSpot{6, 112}; // where "MENU0".."MENU3" lie on the strip
constexpr int kMenuItemHeight = 36;
constexpr int kMenuItemTop = 1;
constexpr int kContentLeft = 24;

// kMenuKeys[i] goes to menus_[i], the strip picture shown with panel i.
const char* const kMenuKeys[4] = {"MENU0", "MENU1", "MENU2", "MENU3"};
// LoadPictures looks these names up, so each must match a large button built in one of the panels.
const char* const kLargeButtons[] = {"cmdAccount", "cmdFriend", "cmdSpammer", "cmdOption",
                                     "cmdPassword", "cmdUpdate", "cmdViewSpam", "cmdWebLog"};

// Paths of the product's pages on its server.
constexpr char kReportPage[] = "/nerova/html/help/singo.jsp";
constexpr char kSpamReportPage[] = "/nerova/html/help/spamreport.jsp";
constexpr char kHelpPage[] = "/nerova/html/quillo/help.jsp";

// toPercentEncoding yields only ASCII, so reading it as Latin-1 loses nothing: "a b" becomes
// "a%20b", and non-ASCII text is encoded from its UTF-8 bytes.
QString percent(const std::string& utf8)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(utf8)));
}

} // namespace

MainForm::MainForm(ManagerContext& context, QWidget* parent) : QMainWindow(parent), context_(context)
{
    setObjectName(QStringLiteral("TNWebMainForm"));
    setWindowTitle(QStringLiteral("Quillo 관리자 프로그램"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    // The central widget is 182 + 445 = 627 wide and 454 + 44 = 498 high: the strip and a panel,
    // above a 44-pixel bottom row for the close and apply buttons.
    central->setFixedSize(kStripWidth + kPanelWidth, kPanelHeight + kBottomHeight);
    ui::applyFamilyBackground(*central);
    setCentralWidget(central);
    buildMenus();
    buildStrip(central);

    // All four panels share one rectangle right of the strip, and ShowPanel makes one visible at a
    // time; they carry no picture until LoadPictures.
    const char* names[4] = {"frmSite", "frmSpam", "frmResult", "frmManager"};
    for (int i = 0; i < 4; ++i)
        panels_[i] = kit::pictureBox(central, QString::fromLatin1(names[i]), {},
                                     QRect(kStripWidth, 0, kPanelWidth, kPanelHeight));
    buildSitePanel(panels_[SitePanel]);
    buildSpamPanel(panels_[SpamPanel]);
    buildResultPanel(panels_[ResultPanel]);
    buildManagerPanel(panels_[ManagerPanel]);

    // Placed from the right edge at x = 627 − 88 − 14 = 525, y = 464; "적용하기" sits further left at
    // 627 − 176 − 24 = 427.
    auto* ok = kit::button(central, QStringLiteral("cmdOK"), QStringLiteral("닫기"), ui::ButtonFace::Middle,
                           QPoint(kStripWidth + kPanelWidth - 88 - 14, kPanelHeight + 10));
    connect(ok, &ui::TNWButton::Click, this, &MainForm::CloseAndApply);
    cmdApply_ = kit::button(central, QStringLiteral("cmdApply"), QStringLiteral("적용하기"), ui::ButtonFace::Middle,
                            QPoint(kStripWidth + kPanelWidth - 2 * 88 - 24, kPanelHeight + 10));
    cmdApply_->hide(); // the parent applies through "닫기" only
    connect(cmdApply_, &ui::TNWButton::Click, this, &MainForm::ApplySettings);
    // Together with the fixed central size, this keeps the window at its size hint, so it cannot
    // be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ShowPanel(SitePanel);
}

// ---- building ----------------------------------------------------------------------------------------

void MainForm::buildMenus()
{
    QMenu* service = menuBar()->addMenu(QStringLiteral("Quillo 서비스"));
    service->setObjectName(QStringLiteral("mnuService"));
    QAction* check = service->addAction(QStringLiteral("'다음' 검사하기"));
    check->setObjectName(QStringLiteral("mnuCheckDaum"));
    // A manual check, which CheckDaumNow refuses when no account is registered.
    connect(check, &QAction::triggered, this, &MainForm::CheckDaumNow);
    QMenu* help = menuBar()->addMenu(QStringLiteral("도움말"));
    QAction* home = help->addAction(QStringLiteral("홈페이지가기"));
    connect(home, &QAction::triggered, this, [this] { openPage("/"); });
    QAction* helpPage = help->addAction(QStringLiteral("도움말 보기"));
    connect(helpPage, &QAction::triggered, this, [this] { openPage(kHelpPage); });
}

void MainForm::buildStrip(QWidget* central)
{
    strip_ = kit::pictureBox(central, QStringLiteral("LeftPB"), {}, QRect(0, 0, kStripWidth, kPanelHeight));
    for (int i = 0; i < 4; ++i) {
        // The four menu pictures all lie on the same 170×146 spot; only the one for the shown
        // panel is visible.
        menus_[i] = kit::pictureBox(strip_, QStringLiteral("imgMenu%1").arg(i), {}, QRect(kMenuSpot, QSize(170, 146)));
        auto* click = new QPushButton(strip_);
        click->setObjectName(QStringLiteral("imgClick%1").arg(i + 1));
        click->setFlat(true);
        click->setCursor(Qt::PointingHandCursor);
        click->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        // Click areas are stacked 36 pixels apart from y 113: area i covers 113 + 36i to 149 +
        // 36i, so the fourth starts at 221.
        click->setGeometry(kMenuSpot.x(), kMenuSpot.y() + kMenuItemTop + i * kMenuItemHeight, 170, kMenuItemHeight);
        connect(click, &QPushButton::clicked, this, [this, i] { ShowPanel(i); });
    }
    const QColor link = ui::headingColour();
    auto makeLink = [&](const char* name, const QString& text, int top) {
        // A rich-text anchor makes the label emit linkActivated on a click; the "#" target itself
        // is never used.
        QLabel* l = kit::label(strip_, QStringLiteral("<a href=\"#\" style=\"color:%1; text-decoration:none;\">%2</a>")
                                           .arg(link.name(), text),
                               QRect(16, top, 150, 16));
        l->setObjectName(QString::fromLatin1(name));
        l->setCursor(Qt::PointingHandCursor);
        return l;
    };
    connect(makeLink("imgHome", QStringLiteral("▸ Quillo 홈페이지"), 284), &QLabel::linkActivated, this,
            [this] { openPage("/"); });
    connect(makeLink("imgPassword", QStringLiteral("▸ 관리자 비밀번호 변경"), 302), &QLabel::linkActivated, this, [this] {
        // The form is modal and lives on the stack, so it is gone when exec returns.
        PasswordForm form(context_, this);
        form.exec();
    });
    lbProgramVersion_ = kit::label(strip_, {}, QRect(16, 328, 150, 14), ui::familyFont(8.25), kit::versionColour());
    lbProgramVersion_->setObjectName(QStringLiteral("lbProgramVersion"));
    lbFilterVersion_ = kit::label(strip_, {}, QRect(16, 344, 150, 14), ui::familyFont(8.25), kit::versionColour());
    lbFilterVersion_->setObjectName(QStringLiteral("lbFilterVersion"));

    const QSize big = ui::buttonFaceSize(ui::ButtonFace::Large);
    const int left = (kStripWidth - big.width()) / 2;
    auto* singo = kit::button(strip_, QStringLiteral("cmdSingo"), QStringLiteral("유해사이트 신고"), ui::ButtonFace::Large,
                              QPoint(left, 368));
    // Only the report page gets the user's name and e-mail appended by openPage.
    connect(singo, &ui::TNWButton::Click, this, [this] { openPage(kReportPage, true); });
    auto* spamSingo = kit::button(strip_, QStringLiteral("cmdSpamSingo"), QStringLiteral("스팸메일 신고"),
                                  ui::ButtonFace::Large, QPoint(left, 398));
    connect(spamSingo, &ui::TNWButton::Click, this, [this] { openPage(kSpamReportPage); });
}

QLabel* MainForm::heading(QWidget* panel, const QString& text)
{
    QLabel* h = kit::label(panel, text, QRect(22, 20, kPanelWidth - 44, 20), ui::headingFont(), ui::headingColour());
    h->setObjectName(QStringLiteral("lbHeading"));
    return h;
}

// An item: a blue bold title and one line under it; gives the top of what follows.
int MainForm::item(QWidget* panel, int top, const QString& title, const QString& line, const char* lineName)
{
    kit::label(panel, title, QRect(kContentLeft, top, 260, 17), ui::familyFont(9, true), kit::itemTitleColour());
    QLabel* l = kit::label(panel, line, QRect(kContentLeft + 4, top + 18, kPanelWidth - kContentLeft - 20, 16));
    if (lineName)
        l->setObjectName(QString::fromLatin1(lineName));
    return top + 38;
}

void MainForm::optionPair(QWidget* parent, const char* on, const char* off, const QString& onCaption,
                          const QString& offCaption, const QPoint& at, void (MainForm::*onClick)(bool))
{
    // The group keeps the two radios exclusive. Each click calls the handler, with true for the
    // first radio and false for the second.
    auto* group = new QButtonGroup(parent);
    QRadioButton* a = kit::radio(parent, on, onCaption, at);
    QRadioButton* b = kit::radio(parent, off, offCaption, at + QPoint(80, 0));
    group->addButton(a);
    group->addButton(b);
    // Only clicked is connected, so setChecked alone runs no handler; InitForm emits clicked
    // itself.
    connect(a, &QRadioButton::clicked, this, [this, onClick] { (this->*onClick)(true); });
    connect(b, &QRadioButton::clicked, this, [this, onClick] { (this->*onClick)(false); });
}

void MainForm::buildSitePanel(QWidget* p)
{
    heading(p, QStringLiteral("성인 사이트 차단 설정하기"));
    kit::label(p,
               QStringLiteral("유해(음란,성인) 사이트 차단 기능을 설정합니다.  \n"
                              "Quillo에서 사전 등록된 유해사이트 이외에 관리자가 직접\n"
                              "유해사이트를 차단 사이트로 등록하여 설정하실 수 있습니다."),
               QRect(kContentLeft, 62, kPanelWidth - 40, 50), ui::familyFont(), QColor(), Qt::AlignLeft | Qt::AlignTop);
    const int optionLeft = 270;
    // Tops run 126 → 164, then +10 = 174 for the image row, → 212 +10 = 222 for the allowed-only
    // row, → 260 +10 = 270 for site management, → 308, and its buttons sit at 312.
    int top = 126;
    optionPair(p, "optUseSite", "optNotSite", QStringLiteral("기능사용"), QStringLiteral("사용안함"), QPoint(optionLeft, top),
               &MainForm::siteBlockingClicked);
    top = item(p, top, QStringLiteral("성인 사이트차단 기능 사용"),
               QStringLiteral("- 자녀가 웹브라우져를 통해서 성인,음란물에 접근하는것을 차단합니다. "));
    top += 10;
    // The image and allowed-only pairs sit in their own container widgets, so siteBlockingClicked
    // can disable each pair at once, children included.
    imgPicture_ = new QWidget(p);
    imgPicture_->setObjectName(QStringLiteral("imgPicture"));
    imgPicture_->setGeometry(optionLeft - 4, top - 3, 170, 24);
    optionPair(imgPicture_, "optImage", "optNotImage", QStringLiteral("기능사용"), QStringLiteral("사용안함"), QPoint(4, 3),
               &MainForm::siteOptionClicked);
    top = item(p, top, QStringLiteral("성인 이미지로 차단"), QStringLiteral("- 음란 이미지를 판별하여 , 사이트 접근을 차단합니다."),
               "lbImage");
    top += 10;
    passPicture_ = new QWidget(p);
    passPicture_->setObjectName(QStringLiteral("passPicture"));
    passPicture_->setGeometry(optionLeft - 4, top - 3, 170, 24);
    optionPair(passPicture_, "optOnlyWhite", "optNotWhite", QStringLiteral("기능사용"), QStringLiteral("사용안함"),
               QPoint(4, 3), &MainForm::siteOptionClicked);
    top = item(p, top, QStringLiteral("허용 사이트만 접근 가능"), QStringLiteral("- 허용사이트 목록 이외의 사이트는 모두 차단합니다"),
               "lbPass");
    top += 10;
    top = item(p, top, QStringLiteral("사이트 관리"), QStringLiteral("- 개인적으로 차단하고 허용할 사이트 목록을 관리합니다"), "lbSite");
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Big);
    const struct {
        const char* name;
        const char* caption;
    } buttons[] = {{"cmdBlockSite", "개인차단 사이트"}, {"cmdPassSite", "개인허용 사이트"}, {"cmdQuilloSite", "Quillo허용사이트"}};
    int x = kContentLeft;
    for (const auto& b : buttons) {
        kit::button(p, QString::fromLatin1(b.name), QString::fromUtf8(b.caption), ui::ButtonFace::Big, QPoint(x, top + 4));
        // Each button is placed one Big face width plus 14 pixels after the last.
        x += face.width() + 14;
    }
    // The block and allow lists count as a change before their dialog opens, so apply is enabled
    // even if nothing is edited; the Quillo list below does not count as a change.
    connect(button("cmdBlockSite"), &ui::TNWButton::Click, this, [this] {
        enableApply();
        SiteListForm form(context_, SiteListForm::Kind::Block, this);
        form.exec();
    });
    connect(button("cmdPassSite"), &ui::TNWButton::Click, this, [this] {
        enableApply();
        SiteListForm form(context_, SiteListForm::Kind::Allow, this);
        form.exec();
    });
    connect(button("cmdQuilloSite"), &ui::TNWButton::Click, this, [this] {
        QuilloPassForm form(context_, this);
        form.exec();
    });
}

void MainForm::buildSpamPanel(QWidget* p)
{
    heading(p, QStringLiteral("스팸메일 차단 설정하기"));
    kit::label(p, QStringLiteral("스팸메일 차단 기능을 설정합니다"), QRect(kContentLeft, 62, 380, 16));
    kit::label(p, QStringLiteral("현재 스팸메일 차단 기능은 '다음(Daum)' 메일만 지원합니다."), QRect(kContentLeft, 82, 390, 16),
               ui::familyFont(), QColor(204, 80, 0));
    int top = 118;
    optionPair(p, "optUseSpam", "optNotSpam", QStringLiteral("기능 사용"), QStringLiteral("사용 안함"), QPoint(270, top),
               &MainForm::spamOptionClicked);
    kit::label(p, QStringLiteral("스팸메일 차단 기능을 사용합니다"), QRect(kContentLeft, top, 240, 17), ui::familyFont(9, true),
               kit::itemTitleColour());
    top += 40;
    const int buttonLeft = kContentLeft + 4;
    const QSize large = ui::buttonFaceSize(ui::ButtonFace::Large);
    top = item(p, top, QStringLiteral("메일 계정 등록"), QStringLiteral("- 스팸검사를 할 한메일 계정을 등록합니다."));
    kit::button(p, QStringLiteral("cmdAccount"), QStringLiteral("메일계정등록"), ui::ButtonFace::Large, QPoint(buttonLeft, top));
    top += large.height() + 16;
    top = item(p, top, QStringLiteral("이메일 관리"), QStringLiteral("- 개인적으로 통과시킬 이메일과 , 차단할 이메일을 관리합니다."));
    kit::button(p, QStringLiteral("cmdFriend"), QStringLiteral("친구이메일관리"), ui::ButtonFace::Large, QPoint(buttonLeft, top));
    kit::button(p, QStringLiteral("cmdSpammer"), QStringLiteral("차단할이메일관리"), ui::ButtonFace::Large,
                QPoint(buttonLeft + large.width() + 12, top));
    top += large.height() + 16;
    top = item(p, top, QStringLiteral("추가 옵션 설정"), QStringLiteral("- 스팸검사 주기 , 검사 진행창등 추가 옵션을 설정합니다."));
    kit::button(p, QStringLiteral("cmdOption"), QStringLiteral("추가 옵션 설정"), ui::ButtonFace::Large, QPoint(buttonLeft, top));

    // Each of the four spam buttons enables apply and opens its plugged dialog; dialog is captured
    // by value for each entry.
    const struct {
        const char* name;
        PluggedDialog dialog;
    } plugged[] = {{"cmdAccount", PluggedDialog::Accounts}, {"cmdFriend", PluggedDialog::FriendEmails},
                   {"cmdSpammer", PluggedDialog::BlockedEmails}, {"cmdOption", PluggedDialog::SpamOptions}};
    for (const auto& entry : plugged) {
        const PluggedDialog dialog = entry.dialog;
        connect(button(entry.name), &ui::TNWButton::Click, this, [this, dialog] {
            enableApply();
            openPlugged(dialog);
        });
    }
}

// A panel of two items, each a title, a line and a large button: the results and management panels.
std::pair<ui::TNWButton*, ui::TNWButton*> MainForm::twoItemPanel(QWidget* p, const QString& title,
                                                                const QString& description,
                                                                const std::array<PanelItem, 2>& items)
{
    heading(p, title);
    kit::label(p, description, QRect(kContentLeft, 62, kPanelWidth - 40, 34), ui::familyFont(), QColor(),
               Qt::AlignLeft | Qt::AlignTop);
    ui::TNWButton* made[2] = {};
    // Items start at 116: the title is at 116 and the button at 154, and the next item begins at
    // 154 plus the Large face height plus 22.
    int top = 116;
    for (int i = 0; i < 2; ++i) {
        top = item(p, top, items[i].title, items[i].line);
        made[i] = kit::button(p, QString::fromLatin1(items[i].name), items[i].caption, ui::ButtonFace::Large,
                              QPoint(kContentLeft + 4, top));
        top += ui::buttonFaceSize(ui::ButtonFace::Large).height() + 22;
    }
    return {made[0], made[1]};
}

void MainForm::buildResultPanel(QWidget* p)
{
    const auto [view, log] = twoItemPanel(
        p, QStringLiteral("차단 결과 확인 하기"),
        QStringLiteral("스팸검사로 차단한 스팸메일을 확인하실 수 있고 , \n"
                       "자녀들이 접근한 사이트에 대한 기록을 확인하실 수 있습니다."),
        {{{QStringLiteral("자녀메일에서 차단된 스팸메일을 확인합니다"),
           QStringLiteral("- 부모메일은 한메일 사이트의 지운편지함에서 확인하실 수 있습니다."), "cmdViewSpam",
           QStringLiteral("스팸메일보기")},
          {QStringLiteral("사이트에 접속한 내역을 확인합니다. "),
           QStringLiteral("- 최근 한달간 사용자가 접속한 사이트와 허용 차단 여부를 보여줍니다."), "cmdWebLog",
           QStringLiteral("사이트접속기록보기")}}});
    connect(view, &ui::TNWButton::Click, this, [this] {
        // The viewer is a separate program; a failed start only shows the error.
        if (!messages::StartViewer())
            kit::ShowError(QStringLiteral("스팸메일 보기 프로그램을 실행할 수 없었습니다."),
                           QStringLiteral("프로그램 폴더에 JunkLens 가 없거나 실행할 수 없습니다."), this);
    });
    connect(log, &ui::TNWButton::Click, this, [this] {
        WebLogForm form(context_, this);
        form.exec();
    });
}

void MainForm::buildManagerPanel(QWidget* p)
{
    const auto [password, update] = twoItemPanel(
        p, QStringLiteral("Quillo 관리 하기"),
        QStringLiteral("Quillo 프로그램을 관리하는 데 필요한 비밀번호를 바꾸고,\n"
                       "프로그램과 온라인 필터를 최신 상태로 유지합니다."),
        {{{QStringLiteral("관리자 비밀번호를 변경합니다"),
           QStringLiteral("- Quillo 프로그램 관리에 필요한 비밀번호를 변경합니다."), "cmdPassword",
           QStringLiteral("비밀번호 변경")},
          {QStringLiteral("업데이트 하기"), QStringLiteral("- Quillo 프로그램과 온라인 필터를 업데이트 합니다."),
           "cmdUpdate", QStringLiteral("업데이트 확인")}}});
    connect(password, &ui::TNWButton::Click, this, [this] {
        PasswordForm form(context_, this);
        form.exec();
    });
    // The update check goes through openPlugged, which tells the user when it has no opener.
    connect(update, &ui::TNWButton::Click, this, [this] { openPlugged(PluggedDialog::UpdateCheck); });
}

// ---- parts -----------------------------------------------------------------------------------------------

QRadioButton* MainForm::option(const char* name) const { return findChild<QRadioButton*>(QString::fromLatin1(name)); }
// Searches every panel, so each name is looked up across the whole window.
ui::TNWButton* MainForm::button(const char* name) const { return findChild<ui::TNWButton*>(QString::fromLatin1(name)); }
bool MainForm::applyEnabled() const { return cmdApply_->Enabled(); }
void MainForm::enableApply() const { cmdApply_->SetEnabled(true); }

// ---- behaviour --------------------------------------------------------------------------------------------

void MainForm::ShowPanel(int panel)
{
    // Panel numbers 0 to 3 index both menus_ and panels_, so the matching menu picture and panel
    // show together.
    for (int i = 0; i < 4; ++i) {
        menus_[i]->setVisible(i == panel);
        panels_[i]->setVisible(i == panel);
    }
    shown_ = panel;
}

void MainForm::InitForm()
{
    ShowPanel(SitePanel);
    settings::ManagerSettings& s = context_.settings;
    settings::LoadSiteOptions(s.site);
    settings::LoadSpamOptions(s.spam);
    // Setting an option counts as clicking it.
    const auto set = [this](const char* on, const char* off, bool value) {
        QRadioButton* chosen = option(value ? on : off);
        chosen->setChecked(true);
        emit chosen->clicked(true);
    };
    set("optUseSite", "optNotSite", s.site.siteBlocking);
    set("optOnlyWhite", "optNotWhite", s.site.onlyAllowed);
    set("optUseSpam", "optNotSpam", s.spam.periodicCheck);
    set("optImage", "optNotImage", s.site.imageCheck);
    // The emitted clicks enabled apply; it is turned off again so a freshly loaded window starts
    // with nothing to apply.
    cmdApply_->SetEnabled(false);
    lbProgramVersion_->setText(QStringLiteral("프로그램버전 : %1.%2").arg(QUILLO_VERSION_MAJOR).arg(QUILLO_VERSION_MINOR));
    lbFilterVersion_->setText(QStringLiteral("온라인필터 : 1.0"));
}

void MainForm::siteOptionClicked(bool)
{
    // Every site radio, of any of the three pairs, marks SiteOptions whatever its value.
    context_.mark(ChangeKind::SiteOptions);
    enableApply();
}

void MainForm::siteBlockingClicked(bool on)
{
    siteOptionClicked(on);
    // Turning blocking off greys the image and allowed-only pairs, their labels and the three
    // site-list buttons; their checked state stays and is still saved.
    for (QWidget* w : {static_cast<QWidget*>(imgPicture_), static_cast<QWidget*>(passPicture_)})
        w->setEnabled(on);
    for (const char* name : {"lbImage", "lbPass", "lbSite"})
        if (auto* l = findChild<QLabel*>(QString::fromLatin1(name)))
            l->setEnabled(on);
    for (const char* name : {"cmdBlockSite", "cmdPassSite", "cmdQuilloSite"})
        button(name)->SetEnabled(on);
}

void MainForm::spamOptionClicked(bool on)
{
    context_.mark(ChangeKind::SpamOptions);
    enableApply();
    // The four spam buttons follow the periodic-check option.
    for (const char* name : {"cmdAccount", "cmdFriend", "cmdSpammer", "cmdOption"})
        button(name)->SetEnabled(on);
}

void MainForm::ApplySettings()
{
    settings::ManagerSettings& s = context_.settings;
    // Each option is read from its "on" radio, so a pair with neither checked counts as off.
    s.site.siteBlocking = option("optUseSite")->isChecked();
    s.site.onlyAllowed = option("optOnlyWhite")->isChecked();
    s.spam.periodicCheck = option("optUseSpam")->isChecked();
    s.site.imageCheck = option("optImage")->isChecked();
    settings::SaveSiteOptions(s.site);
    settings::SaveSpamOptions(s.spam);
    // The marks gathered by the option handlers go out as change messages.
    messages::SendChangeMessages(context_.marks);
    cmdApply_->SetEnabled(false);
}

void MainForm::CloseAndApply()
{
    // Applies first, so the reload message below follows the saved options.
    ApplySettings();
    hide();
    emit logoutRequested();
    messages::SendReloadOptions();
    // Set before endRequested, so a closeEvent brought about while ending does not emit
    // endRequested a second time.
    closingByButton_ = true;
    emit endRequested();
}

void MainForm::closeEvent(QCloseEvent* event)
{
    // The close box ends the manager without applying.
    event->accept();
    if (!closingByButton_)
        emit endRequested();
}

void MainForm::CheckDaumNow()
{
    if (context_.lists.accounts.GetAccountSize() < 1) {
        kit::ShowInfo(QStringLiteral("검사할 계정이 등록되어 있지 않습니다."), this);
        return;
    }
    if (!messages::StartSpamChecker(messages::SpamCheckMode::Manual))
        kit::ShowError(QStringLiteral("스팸메일 검사 프로그램을 실행할 수 없었습니다."),
                       QStringLiteral("프로그램 폴더에 QOSpam 이 없거나 실행할 수 없습니다."), this);
}

void MainForm::openPlugged(PluggedDialog dialog)
{
    // An opener that tests false means the feature has no dialog, and the user is told so instead.
    if (const DialogOpener& open = dialogOpener(dialog)) {
        open(context_, this);
        return;
    }
    kit::ShowInfo(QStringLiteral("이 기능은 아직 준비되지 않았습니다."), this);
}

void MainForm::openPage(const std::string& path, bool withUser)
{
    std::string address = "http://" + settings::ServerHost() + path;
    if (withUser) {
        const settings::ManagerSettings& s = context_.settings;
        address += ("?Name=" + percent(s.userName) + "&Email=" + percent(s.userEmail)).toStdString();
    }
    messages::OpenPage(address);
}

void MainForm::LoadPictures()
{
    ui::QOResourceClass& store = context_.pictures();
    const auto put = [](QLabel* box, const ui::Picture& picture) {
        // A picture missing from the store leaves the box as it was; a found one also drops the
        // box's style sheet.
        if (picture) {
            box->setPixmap(*picture);
            box->setStyleSheet(QString());
        }
    };
    put(strip_, store.GetPicture(QStringLiteral("LEFT")));
    const ui::Picture main = store.GetPicture(QStringLiteral("MAIN"));
    for (int i = 0; i < 4; ++i) {
        // All four panels draw the same "MAIN" picture; only the menu pictures differ.
        put(panels_[i], main);
        put(menus_[i], store.GetPicture(QString::fromLatin1(kMenuKeys[i])));
    }
    const ui::Picture large = store.GetPicture(QStringLiteral("LARGEBUTTON"));
    // Without a "LARGEBUTTON" picture, the eight buttons keep their present face.
    for (const char* name : kLargeButtons)
        if (large)
            button(name)->setUpPicture(large);
}

void MainForm::ReleasePictures()
{
    // Takes the pixmaps off the strip, the panels and the menus; the buttons keep their faces.
    strip_->clear();
    for (int i = 0; i < 4; ++i) {
        panels_[i]->clear();
        menus_[i]->clear();
    }
}

void MainForm::showCentred()
{
    // The size is settled first so placeOnScreen centres the window at its real size.
    adjustSize();
    setAttribute(Qt::WA_Moved, false); // centred anew at every showing
    ui::placeOnScreen(*this);
    show();
    raise();
    // Raised and activated so a window shown again comes to the front.
    activateWindow();
}

} // namespace quillo::manager
