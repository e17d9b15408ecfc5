/*
 * Edits the spam options held in context_.settings.spam: the check interval in minutes, starting
 * on webmail, letting cafe mail pass, and how the progress window shows. The constructor builds
 * four group boxes, sets the radio buttons and the interval box from the settings, and watches the
 * interval box for lost focus through eventFilter. Ok copies the choices and a checked interval
 * into the settings and accepts; Cancel rejects without writing. IntervalMinutes checks and rounds
 * the interval text, and CheckInterval replaces a refused entry with kFallbackMinutes after a
 * message.
 */
#include "SpamOptionForm.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include <cmath>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 420;
constexpr int kFrameLeft = 14;
// 420 - 2 * 14 gives frames 392 pixels wide.
constexpr int kFrameWidth = kWidth - 2 * kFrameLeft;
constexpr int kFrameHeight = 82;
constexpr int kFrameGap = 8;
// Both bounds are inclusive: 5 and 60 are accepted after rounding.
constexpr int kMinMinutes = 5;
constexpr int kMaxMinutes = 60;

// A plain decimal number: spaces around, a sign, digits with at most one point, one digit at least.
bool isDecimal(const QString& text)
{
    const QString t = text.trimmed();
    int i = 0;
    // The text is trimmed first, so only outer spaces are allowed: " 12.5 " and "-3" pass, while
    // "." and "-" (no digit), "1.2.3", "1 2" and "1e3" fail.
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    bool digit = false;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= u'0' && t[i] <= u'9')
            digit = true;
        else if (t[i] == u'.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Rounds to the nearest whole number, a half to the even neighbour.
double roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    // Examples: 12.5 stays 12 (even), 13.5 becomes 14, 12.6 becomes 13, and -4.5 has below -5 and
    // fmod -1, so it becomes -4.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        return below + 1.0;
    return below;
}

} // namespace

std::optional<int> IntervalMinutes(const QString& text)
{
    if (!isDecimal(text))
        return std::nullopt;
    // Locale-free: the point is the decimal point whatever the desktop's language.
    const double minutes = roundHalfEven(text.trimmed().toDouble());
    // Rounding comes before the range check: "4.5" rounds to 4 and is refused, "5.5" gives 6, and
    // "60.5" rounds to 60 and is accepted.
    if (!(minutes >= kMinMinutes && minutes <= kMaxMinutes))
        return std::nullopt;
    return static_cast<int>(minutes);
}

SpamOptionForm::SpamOptionForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("SpamOptionForm"), QStringLiteral("스팸차단추가옵션"), QSize(kWidth, kHeight));

    // Four frames from the top, each two lines of explanation over its controls.
    const auto frame = [this](int index, const char* name, const QString& first, const QString& second) {
        auto* box = new QGroupBox(this);
        box->setObjectName(QString::fromLatin1(name));
        // Frame tops step by 90 from 12 (12, 102, 192, 282), so the last ends at 364, above the
        // button row at 381.
        box->setGeometry(kFrameLeft, 12 + index * (kFrameHeight + kFrameGap), kFrameWidth, kFrameHeight);
        kit::label(box, first, QRect(12, 8, kFrameWidth - 24, 16));
        kit::label(box, second, QRect(12, 24, kFrameWidth - 24, 16));
        return box;
    };
    constexpr int kControlTop = 48;

    QGroupBox* interval = frame(0, "frmTime", QStringLiteral("스팸메일을 검사할 주기를 설정합니다. 정해준 시간마다 "),
                                QStringLiteral("스팸차단 프로그램이 메일계정에서 스팸을 삭제합니다"));
    tbTime_ = kit::field(interval, QStringLiteral("tbTime"), QRect(24, kControlTop, 52, 22), 32767);
    // The filter lets eventFilter see the box's focus changes.
    tbTime_->installEventFilter(this);
    kit::label(interval, QStringLiteral("분 ( 5분-60분 )"), QRect(82, kControlTop, 160, 22));

    QGroupBox* visit = frame(1, "frmAuto", QStringLiteral("웹브라우져를 통해서 한메일 사이트를 접속할때 , Quillo "),
                             QStringLiteral("스팸차단  프로그램을 구동 시켜서 스팸메일을 검사합니다."));
    makeOption(visit, "optAuto", QStringLiteral("실행"), QPoint(24, kControlTop));
    makeOption(visit, "optNotAuto", QStringLiteral("실행안함"), QPoint(140, kControlTop));

    QGroupBox* cafe = frame(2, "frmCafe", QStringLiteral("부모메일계정에서 '다음' 의 카페에서 온 메일들은 "),
                            QStringLiteral("모두 통과시킵니다."));
    makeOption(cafe, "optPassCafe", QStringLiteral("통과"), QPoint(24, kControlTop));
    makeOption(cafe, "optBlockCafe", QStringLiteral("검사함"), QPoint(140, kControlTop));

    QGroupBox* progress = frame(3, "frmProcess", QStringLiteral("Quillo 스팸차단 프로그램이 동작할때  , 진행 과정을"),
                                QStringLiteral("보여줍니다"));
    makeOption(progress, "optProcess", QStringLiteral("진행창보임"), QPoint(24, kControlTop));
    makeOption(progress, "optProcess2", QStringLiteral("진행창보임+검사후닫힘"), QPoint(120, kControlTop));
    makeOption(progress, "optProcess3", QStringLiteral("안보임"), QPoint(290, kControlTop));

    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 14, ui::ButtonFace::Middle,
                                        {{"cmdOK", "확인"}, {"cmdCancel", "취소"}});
    connect(buttons[0], &ui::TNWButton::Click, this, &SpamOptionForm::Ok);
    connect(buttons[1], &ui::TNWButton::Click, this, &SpamOptionForm::Cancel);

    // The settings in memory; choosing the options counts as clicking them.
    const settings::SpamOptions& spam = context_.settings.spam;
    option(spam.progressForm == settings::kProgressShown             ? "optProcess"
           : spam.progressForm == settings::kProgressShownAndClosed ? "optProcess2"
                                                           : "optProcess3")
        ->setChecked(true);
    option(spam.startOnWebmail ? "optAuto" : "optNotAuto")->setChecked(true);
    option(spam.passCafeMail ? "optPassCafe" : "optBlockCafe")->setChecked(true);
    // Opening the form marks the spam options as changed before any click, and whether the user
    // later saves or cancels.
    context_.mark(ChangeKind::SpamOptions);
    // The stored interval is shown as it is; it is checked only when the box loses focus or on Ok.
    tbTime_->setText(QString::number(spam.intervalMinutes));
}

QRadioButton* SpamOptionForm::makeOption(QWidget* frame, const char* name, const QString& text, const QPoint& at)
{
    QRadioButton* option = kit::radio(frame, name, text, at);
    // Every click marks the options, including a click on the option that is already chosen.
    connect(option, &QRadioButton::clicked, this, [this] { context_.mark(ChangeKind::SpamOptions); });
    return option;
}

QRadioButton* SpamOptionForm::option(const char* name) const
{
    // Options are found by object name, so the names passed to makeOption must match the strings
    // used in the constructor and in Ok.
    return findChild<QRadioButton*>(QString::fromLatin1(name));
}

bool SpamOptionForm::eventFilter(QObject* watched, QEvent* event)
{
    // The box loses the focus to another control of this dialog (not to a message box or another
    // window, and not while the dialog closes).
    if (watched == tbTime_ && event->type() == QEvent::FocusOut && isVisible()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Window activation and popups are skipped, so leaving for another window, or the message
        // box that CheckInterval opens itself, does not run the check again.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            CheckInterval();
    }
    // The event is passed on, so the box still loses focus as usual.
    return QDialog::eventFilter(watched, event);
}

void SpamOptionForm::CheckInterval()
{
    // Valid text is left exactly as typed, for example " 10.5 "; only Ok stores the rounded value.
    if (IntervalMinutes(tbTime_->text()))
        return;
    kit::ShowInfo(QStringLiteral("스팸차단 주기는 5분에서 60분 사이어야 합니다."), this);
    tbTime_->setText(QString::number(kFallbackMinutes));
}

void SpamOptionForm::Ok()
{
    settings::SpamOptions& spam = context_.settings.spam;
    spam.progressForm = option("optProcess")->isChecked()    ? settings::kProgressShown
                        : option("optProcess2")->isChecked() ? settings::kProgressShownAndClosed
                                                             : settings::kProgressHidden;
    spam.startOnWebmail = option("optAuto")->isChecked();
    // An invalid interval shows its message here, but Ok still goes on and accepts, storing
    // kFallbackMinutes because the box now holds it.
    CheckInterval();
    // value_or covers the case where the text in the box is still refused after the check.
    spam.intervalMinutes = static_cast<std::int16_t>(IntervalMinutes(tbTime_->text()).value_or(kFallbackMinutes));
    spam.passCafeMail = option("optPassCafe")->isChecked();
    accept();
}

void SpamOptionForm::Cancel() { reject(); }

// Runs the form modally on the stack; changes reach the settings only through Ok.
void OpenSpamOptionForm(ManagerContext& context, QWidget* parent)
{
    SpamOptionForm form(context, parent);
    form.exec();
}

} // namespace quillo::manager
