// Paints the family's pictures: window backgrounds, heads, menu pictures and button faces.
//
//   make_artwork <output folder>
//
// Run at build time; every picture is drawn here with QPainter, nothing is read from elsewhere.
// The look: the family background RGB 206, 228, 255, navy RGB 19, 66, 118 for titles, an orange
// accent, and the shield-and-quill mark of Quillo. Korean texts are drawn in the Nanum fonts.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

const QColor kFamily(206, 228, 255);
const QColor kPale(236, 244, 255);
const QColor kNavy(19, 66, 118);
const QColor kBlue(44, 104, 170);
const QColor kSky(92, 156, 222);
const QColor kOrange(245, 146, 32);
const QColor kLine(150, 185, 228);

QFont font(const char* family, qreal pixels, int weight = QFont::Normal)
{
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(qRound(pixels));
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The two text faces used everywhere: gothic is regular unless bold is asked for, and rounded is
// always bold. Only the rounded face draws the wordmark.
QFont gothic(qreal px, bool bold = false) { return font("NanumGothic", px, bold ? QFont::Bold : QFont::Normal); }
QFont rounded(qreal px) { return font("NanumSquareRound", px, QFont::Bold); }

// Turns on antialiasing for shapes, text and scaled pixmaps. Each painter and each helper that
// saves state calls it, because a new QPainter starts with these hints off.
void antialias(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// ---------------------------------------------------------------------------------------- marks

QPainterPath shieldPath(const QRectF& r)
{
    // Traces a shield that is symmetric about the rectangle's vertical centre. It runs from the
    // top centre to the right shoulder at 10% of the height, down to the bottom point, up to the
    // left shoulder and back. Control points mirror each other: 0.70 pairs with 0.30 and 0.86
    // pairs with 0.14.
    QPainterPath path;
    const qreal w = r.width(), h = r.height();
    path.moveTo(r.left() + w * 0.5, r.top());
    path.cubicTo(r.left() + w * 0.70, r.top() + h * 0.08, r.left() + w * 0.86, r.top() + h * 0.10, r.right(), r.top() + h * 0.10);
    path.cubicTo(r.right(), r.top() + h * 0.52, r.left() + w * 0.86, r.top() + h * 0.80, r.left() + w * 0.5, r.bottom());
    path.cubicTo(r.left() + w * 0.14, r.top() + h * 0.80, r.left(), r.top() + h * 0.52, r.left(), r.top() + h * 0.10);
    path.cubicTo(r.left() + w * 0.14, r.top() + h * 0.10, r.left() + w * 0.30, r.top() + h * 0.08, r.left() + w * 0.5, r.top());
    path.closeSubpath();
    return path;
}

QPainterPath quillPath(const QRectF& r)
{
    // A feather lying from the lower left to the upper right, with its shaft.
    QPainterPath vane;
    // Tip and base are fixed fractions of the rectangle, so the quill scales with whatever box it
    // gets. drawLogo reuses the base fractions (0.22, 0.80) to start the shaft exactly at the
    // vane's base.
    const QPointF tip(r.left() + r.width() * 0.86, r.top() + r.height() * 0.06);
    const QPointF base(r.left() + r.width() * 0.22, r.top() + r.height() * 0.80);
    vane.moveTo(base);
    // The two cubics run base to tip and tip back to base with bulges on opposite sides, which
    // closes the outline into a leaf-shaped vane.
    vane.cubicTo(QPointF(r.left() + r.width() * 0.16, r.top() + r.height() * 0.42),
                 QPointF(r.left() + r.width() * 0.50, r.top() + r.height() * 0.10), tip);
    vane.cubicTo(QPointF(r.left() + r.width() * 0.80, r.top() + r.height() * 0.42),
                 QPointF(r.left() + r.width() * 0.52, r.top() + r.height() * 0.72), base);
    vane.closeSubpath();
    return vane;
}

// The mark: a blue shield with a white quill.
void drawLogo(QPainter& p, const QRectF& r, bool onDark = false)
{
    // Pen, brush and hints are saved and restored, so callers keep their painter state after the
    // mark is drawn.
    p.save();
    antialias(p);
    const QPainterPath shield = shieldPath(r);
    // Soft shadow.
    p.setPen(Qt::NoPen);
    // The shadow is the same shield shifted by 3% of the width and 4% of the height. It is darker
    // (alpha 60 against 35) on dark heads, where a faint shadow would vanish.
    p.setBrush(QColor(0, 0, 0, onDark ? 60 : 35));
    p.drawPath(shield.translated(r.width() * 0.03, r.height() * 0.04));

    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0.0, QColor(96, 170, 240));
    fill.setColorAt(0.55, kBlue);
    fill.setColorAt(1.0, kNavy);
    p.setBrush(fill);
    // The white outline scales with the mark but never drops below 1.5 pixels. A 44-wide logo gets
    // 2.64 pixels and a 20-wide one gets 1.5.
    p.setPen(QPen(Qt::white, qMax(1.5, r.width() * 0.06)));
    p.drawPath(shield);

    // A light sheen on the left half.
    QPainterPath sheen;
    // Intersecting the shield with its left-half rectangle limits the translucent sheen to the
    // shield's own outline.
    sheen.addRect(QRectF(r.left(), r.top(), r.width() * 0.5, r.height()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawPath(shield.intersected(sheen));

    // The quill.
    const QRectF inner = r.adjusted(r.width() * 0.18, r.height() * 0.16, -r.width() * 0.18, -r.height() * 0.18);
    // The quill sits in a box inset 18% at the sides, 16% at the top and 18% at the bottom, so it
    // stays clear of the white outline.
    p.setBrush(QColor(255, 255, 255, 245));
    p.drawPath(quillPath(inner));
    p.setPen(QPen(QColor(19, 66, 118, 200), qMax(1.0, r.width() * 0.035), Qt::SolidLine, Qt::RoundCap));
    // base repeats the 0.22/0.80 point of quillPath inside the same inner box, so the navy shaft
    // line starts on the vane.
    const QPointF base(inner.left() + inner.width() * 0.22, inner.top() + inner.height() * 0.80);
    const QPointF mid(inner.left() + inner.width() * 0.66, inner.top() + inner.height() * 0.26);
    p.drawLine(base, mid);
    p.setPen(QPen(Qt::white, qMax(1.2, r.width() * 0.05), Qt::SolidLine, Qt::RoundCap));
    // A short white stroke from the base down to the lower-left corner of the inner box forms the
    // quill's end below the vane.
    p.drawLine(base, QPointF(inner.left() + inner.width() * 0.06, inner.top() + inner.height() * 1.0));
    p.restore();
}

// The point is the text baseline, not the top, because drawText with a point anchors there. In
// paintLeft, baseline y 50 puts the 27-pixel word inside the 104-high band.
void drawWordmark(QPainter& p, const QPointF& baseline, qreal px, const QColor& colour)
{
    p.save();
    antialias(p);
    p.setFont(rounded(px));
    p.setPen(colour);
    p.drawText(baseline, QStringLiteral("Quillo"));
    p.restore();
}

// A faint quill watermark.
void drawWatermark(QPainter& p, const QRectF& r, int alpha)
{
    // Only the alpha varies between callers. The pictures here pass 110 or 120, and parts of the
    // rectangle beyond the image are clipped.
    p.save();
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, alpha));
    p.drawPath(quillPath(r));
    p.restore();
}

// Gentle waves across a band, for heads.
void drawWaves(QPainter& p, const QRectF& band, const QColor& colour, int count)
{
    p.save();
    antialias(p);
    // Each wave starts lower in the band, at 45%, 57% and 69% of its height for three waves. It
    // rises, dips and ends slightly above its start at the right edge.
    for (int i = 0; i < count; ++i) {
        QPainterPath wave;
        const qreal y = band.top() + band.height() * (0.45 + i * 0.12);
        wave.moveTo(band.left(), y);
        wave.cubicTo(band.left() + band.width() * 0.3, y - band.height() * 0.35,
                     band.left() + band.width() * 0.6, y + band.height() * 0.35, band.right(), y - band.height() * 0.1);
        QColor c = colour;
        // Later waves are fainter: a colour with alpha 60 gives 60, 30 and 20.
        c.setAlpha(colour.alpha() / (i + 1));
        p.setPen(QPen(c, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
    }
    p.restore();
}

// ---------------------------------------------------------------------------------------- icons

void iconGlobe(QPainter& p, const QRectF& r, const QColor& c)
{
    // Icons do not save the painter. They leave their pen and brush set, so each caller sets its
    // own pen and brush again after drawing one.
    p.setPen(QPen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    // The inner ellipse, 28% in from each side, draws a meridian. Together with the two centre
    // lines it reads as a globe.
    p.drawEllipse(r.adjusted(r.width() * 0.28, 0, -r.width() * 0.28, 0));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    // The no-entry bar of a blocked site.
    p.setPen(QPen(kOrange, 2.4, Qt::SolidLine, Qt::RoundCap));
    // The orange bar runs from bottom-left to top-right, inset 10% so the round caps stay inside
    // the circle.
    p.drawLine(QPointF(r.left() + r.width() * 0.1, r.bottom() - r.height() * 0.1),
               QPointF(r.right() - r.width() * 0.1, r.top() + r.height() * 0.1));
}

void iconMail(QPainter& p, const QRectF& r, const QColor& c)
{
    const QRectF body = r.adjusted(0, r.height() * 0.15, 0, -r.height() * 0.15);
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 2, 2);
    QPolygonF flap;
    // The flap's point sits one pixel below the envelope's centre, so the V meets a little below
    // the middle.
    flap << body.topLeft() << QPointF(body.center().x(), body.center().y() + 1) << body.topRight();
    p.drawPolyline(flap);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    // The orange dot is centred on the envelope's top-right corner with a radius of 17% of the
    // width, so part of it reaches beyond the icon box.
    p.drawEllipse(QPointF(body.right(), body.top()), r.width() * 0.17, r.width() * 0.17);
}

void iconChart(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.setPen(Qt::NoPen);
    // The width is cut into fifths. The bars start at 0.6, 2.1 and 3.6 fifths and are one fifth
    // wide, so the last ends at 4.6. A 30-wide box gives bars at x 3.6, 12.6 and 21.6.
    const qreal w = r.width() / 5;
    const qreal heights[3] = {0.45, 0.8, 0.6};
    for (int i = 0; i < 3; ++i) {
        // The taller middle bar is orange. Every bar ends one pixel above the baseline so it does
        // not merge into the axis line.
        p.setBrush(i == 1 ? kOrange : c);
        p.drawRoundedRect(QRectF(r.left() + w * (0.6 + i * 1.5), r.bottom() - r.height() * heights[i] - 1, w,
                                 r.height() * heights[i]), 1, 1);
    }
}

void iconGear(QPainter& p, const QRectF& r, const QColor& c)
{
    const QPointF centre = r.center();
    const qreal outer = r.width() / 2, inner = outer * 0.72;
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen segments alternate between the outer and inner radius, one every 22.5 degrees.
        // Each spans plus or minus 9 degrees (pi/20), so segment 0 covers -9 to 9 degrees on the
        // rim and segment 1 covers 13.5 to 31.5 on the root.
        const qreal a0 = (i * M_PI) / teeth - M_PI / (teeth * 2.5);
        const qreal a1 = (i * M_PI) / teeth + M_PI / (teeth * 2.5);
        const qreal rad = (i % 2 == 0) ? outer : inner;
        const QPointF p0(centre.x() + rad * std::cos(a0), centre.y() + rad * std::sin(a0));
        const QPointF p1(centre.x() + rad * std::cos(a1), centre.y() + rad * std::sin(a1));
        // Joining each segment's start to the previous end with lineTo makes the slanted tooth
        // flanks; only the first point uses moveTo.
        if (i == 0) gear.moveTo(p0); else gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, outer * 0.32, outer * 0.32);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Subtracting the centre circle, at 32% of the outer radius, leaves a real hole, so the round
    // behind the icon shows through.
    p.drawPath(gear.subtracted(hole));
}

using Icon = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// ---------------------------------------------------------------------------------------- pictures

QImage canvas(int w, int h, const QColor& fill = kFamily)
{
    // The canvas uses RGB32 with no alpha, which suits the JPEG outputs. Pixels a picture does not
    // paint keep the fill colour, the family background by default.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// The navy-to-blue band at the top of a picture.
void fillHeadBand(QPainter& p, qreal width, qreal height)
{
    // A vertical gradient from navy at y 0 to blue at the band's height. paintLeft and paintLogin
    // share it, so their heads match.
    QLinearGradient band(0, 0, 0, height);
    band.setColorAt(0, kNavy);
    band.setColorAt(1, kBlue);
    p.fillRect(QRectF(0, 0, width, height), band);
}

// The picture is 182 by 454: a 104-high navy head, a pale body, a white menu frame and a foot with
// a divider, a watermark and a slogan.
QImage paintLeft()
{
    QImage image = canvas(182, 454);
    QPainter p(&image);
    antialias(p);
    // Head band with the mark.
    fillHeadBand(p, 182, 104);
    drawWaves(p, QRectF(0, 40, 182, 60), QColor(255, 255, 255, 60), 3);
    drawLogo(p, QRectF(14, 18, 44, 52), true);
    drawWordmark(p, QPointF(66, 50), 27, Qt::white);
    p.setFont(gothic(11, true));
    p.setPen(QColor(206, 228, 255));
    p.drawText(QPointF(68, 70), QStringLiteral("가족 인터넷 지킴이"));
    p.setPen(QPen(kOrange, 3));
    // A 3-pixel orange line centred on y 103.5 covers rows 102 to 104, the bottom edge of the
    // head. The body fill starts at 105.
    p.drawLine(QPointF(0, 103.5), QPointF(182, 103.5));

    // The body: pale to family blue, with a faint mark at the foot.
    QLinearGradient body(0, 105, 0, 454);
    body.setColorAt(0, kPale);
    body.setColorAt(1, kFamily);
    // The body gradient runs from y 105 to 454, so it starts right under the orange line and ends
    // at the picture's foot.
    p.fillRect(QRectF(0, 105, 182, 349), body);
    // The menu spot's frame (the menu pictures lie inside it).
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::white);
    // The half-pixel coordinates put the 1-pixel frame on whole pixels, spanning x 4 to 178 and y
    // 110 to 260. A 170 by 146 picture placed at (6, 112) ends at 176 and 258, inside the frame.
    p.drawRoundedRect(QRectF(4.5, 110.5, 173, 149), 5, 5);
    // The foot: a divider and a quiet mark.
    p.setPen(QPen(kLine, 1, Qt::DotLine));
    p.drawLine(QPointF(12, 272.5), QPointF(170, 272.5));
    // This watermark box reaches past the right and bottom edges (78+120 > 182), so only the
    // vane's lower-left part shows.
    drawWatermark(p, QRectF(78, 318, 120, 150), 110);
    p.setPen(QColor(120, 150, 190));
    p.setFont(gothic(10));
    p.drawText(QRectF(0, 430, 182, 18), Qt::AlignCenter, QStringLiteral("안전한 인터넷, 행복한 가족"));
    // The right edge seam towards the panels.
    p.setPen(QPen(QColor(150, 185, 228), 1));
    // The seam runs down the last column from the head band's bottom, separating the strip from
    // what sits to its right.
    p.drawLine(QPointF(181.5, 104), QPointF(181.5, 454));
    return image;
}

// The panel background: a top-lit vertical gradient, an orange tick and a fading rule as heading
// decoration, a clipped watermark, and a 1-pixel frame.
QImage paintMain()
{
    QImage image = canvas(445, 454);
    QPainter p(&image);
    antialias(p);
    QLinearGradient fill(0, 0, 0, 454);
    fill.setColorAt(0, QColor(246, 250, 255));
    fill.setColorAt(0.16, kPale);
    fill.setColorAt(1, kFamily);
    p.fillRect(image.rect(), fill);
    // Heading bar: an orange tick and a line under the heading.
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawRoundedRect(QRectF(12, 21, 5, 16), 2, 2);
    // The rule fades from navy to fully transparent over x 16 to 429, so it vanishes before the
    // right edge. It is filled 2 pixels thick at y 52.
    QLinearGradient rule(16, 0, 429, 0);
    rule.setColorAt(0, kNavy);
    rule.setColorAt(1, QColor(19, 66, 118, 0));
    p.fillRect(QRectF(12, 52, 417, 2), rule);
    // Watermark in the lower right corner.
    drawWatermark(p, QRectF(300, 300, 170, 190), 120);
    // A thin frame.
    p.setPen(QPen(QColor(160, 194, 234), 1));
    p.setBrush(Qt::NoBrush);
    // At 0.5 offsets with a size of 444 by 453, the frame lands on the outermost pixel ring of the
    // 445 by 454 image.
    p.drawRect(QRectF(0.5, 0.5, 444, 453));
    return image;
}

// One painter serves both head sizes. A horizontal white-to-family gradient leaves the left side
// light, and the waves and the mark fill the right 55%.
QImage paintHead(int w, int h, qreal logoSize)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    antialias(p);
    QLinearGradient fill(0, 0, w, 0);
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(0.55, kPale);
    fill.setColorAt(1, kFamily);
    p.fillRect(image.rect(), fill);
    drawWaves(p, QRectF(w * 0.45, 0, w * 0.55, h), QColor(92, 156, 222, 120), 3);
    // The mark on the right with the product name under it.
    const qreal logoW = logoSize * 0.85;
    // The logo is 85% as wide as it is tall, 20 pixels from the right and raised 6 pixels from
    // centre to leave room for the name. For 615 by 81 with size 52, it sits at x 550.8, y 8.5 and
    // ends at y 60.5.
    const QRectF logo(w - logoW - 20, (h - logoSize) / 2 - 6, logoW, logoSize);
    drawLogo(p, logo);
    p.setFont(rounded(11));
    p.setPen(kNavy);
    // The name box is 40 pixels wider than the logo and starts one pixel under it. With the
    // numbers above it spans y 61.5 to 75.5, just clear of the foot line at y 78.
    p.drawText(QRectF(logo.left() - 20, logo.bottom() + 1, logo.width() + 40, 14), Qt::AlignCenter, QStringLiteral("Quillo"));
    // Navy foot line with an orange start.
    p.fillRect(QRectF(0, h - 3, w, 3), kNavy);
    // The orange start is drawn after the navy line so it overwrites the first 60 pixels.
    p.fillRect(QRectF(0, h - 3, 60, 3), kOrange);
    return image;
}

QImage paintLogin()
{
    QImage image = canvas(298, 446);
    QPainter p(&image);
    antialias(p);
    fillHeadBand(p, 298, 196);
    // A radial white glow fading to clear, centred behind the logo at (149, 70), lightens the head
    // band around the mark.
    QRadialGradient glow(QPointF(149, 70), 120);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, 298, 196), glow);
    drawWaves(p, QRectF(0, 120, 298, 76), QColor(255, 255, 255, 70), 3);
    drawLogo(p, QRectF(120, 22, 58, 68), true);
    p.setFont(rounded(30));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 96, 298, 38), Qt::AlignCenter, QStringLiteral("Quillo"));
    p.setFont(gothic(12, true));
    p.setPen(kFamily);
    p.drawText(QRectF(0, 136, 298, 20), Qt::AlignCenter, QStringLiteral("자녀를 지키는 가족 보호 프로그램"));
    p.setFont(gothic(11));
    p.setPen(QColor(255, 214, 160));
    p.drawText(QRectF(0, 160, 298, 18), Qt::AlignCenter, QStringLiteral("부모 인증"));
    // The orange stripe fills the last 3 rows of the 196-high head, rows 193 to 195, and the body
    // starts at 196.
    p.fillRect(QRectF(0, 193, 298, 3), kOrange);
    QLinearGradient body(0, 196, 0, 446);
    body.setColorAt(0, kPale);
    body.setColorAt(1, kFamily);
    p.fillRect(QRectF(0, 196, 298, 250), body);
    // The watermark box runs past the right edge (200+120 > 298), so it is clipped.
    drawWatermark(p, QRectF(200, 330, 120, 140), 120);
    return image;
}

// The picture is 391 by 258 with a diagonal navy-to-sky ground, the mark and title at top left,
// and three white feature cards in a row.
QImage paintIntro()
{
    QImage image = canvas(391, 258);
    QPainter p(&image);
    antialias(p);
    QLinearGradient fill(0, 0, 391, 258);
    fill.setColorAt(0, kNavy);
    fill.setColorAt(0.7, kBlue);
    fill.setColorAt(1, kSky);
    p.fillRect(image.rect(), fill);
    drawWaves(p, QRectF(0, 150, 391, 108), QColor(255, 255, 255, 70), 4);
    drawLogo(p, QRectF(26, 28, 62, 74), true);
    p.setFont(rounded(36));
    p.setPen(Qt::white);
    p.drawText(QPointF(104, 70), QStringLiteral("Quillo"));
    p.setFont(gothic(13, true));
    p.setPen(kFamily);
    p.drawText(QPointF(106, 94), QStringLiteral("안전한 인터넷, 행복한 우리 가족"));

    // Each card pairs a label with an icon function. The plain function names convert to the
    // std::function type Icon.
    struct Feature { QString text; Icon icon; };
    const Feature features[3] = {
        {QStringLiteral("유해 사이트 차단"), iconGlobe},
        {QStringLiteral("스팸메일 차단"), iconMail},
        {QStringLiteral("접속 기록 확인"), iconChart},
    };
    for (int i = 0; i < 3; ++i) {
        // Cards are 108 wide with a 120 step, so they span x 22 to 130, 142 to 250 and 262 to 370.
        // The last card leaves 21 pixels on the right.
        const QRectF card(22 + i * 120, 134, 108, 92);
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawRoundedRect(card, 8, 8);
        // The 30 by 30 icon is centred horizontally, 14 pixels below the card top. The label
        // follows at +54.
        features[i].icon(p, QRectF(card.center().x() - 15, card.top() + 14, 30, 30), kBlue);
        p.setFont(gothic(12, true));
        p.setPen(kNavy);
        p.drawText(QRectF(card.left(), card.top() + 54, card.width(), 22), Qt::AlignCenter, features[i].text);
    }
    return image;
}

// Draws the four-item menu with item lit highlighted. A lit value outside 0 to 3 highlights
// nothing and only skips separators as the rule below says.
QImage paintMenu(int lit)
{
    QImage image = canvas(170, 146, Qt::white);
    QPainter p(&image);
    antialias(p);
    struct Item { QString text; Icon icon; };
    const Item items[4] = {
        {QStringLiteral("사이트 차단 설정"), iconGlobe},
        {QStringLiteral("스팸메일 차단 설정"), iconMail},
        {QStringLiteral("차단 결과 확인"), iconChart},
        {QStringLiteral("Quillo 관리"), iconGear},
    };
    for (int i = 0; i < 4; ++i) {
        // Rows are 36 pixels from y 1, so row 3 spans 109 to 145 of the 146-pixel height.
        const QRectF row(0, 1 + i * 36, 170, 36);
        // Only the row whose index equals lit gets the gradient pill, the orange side stripe, the
        // white round and the arrow.
        const bool on = i == lit;
        if (on) {
            QLinearGradient fill(row.topLeft(), row.bottomLeft());
            fill.setColorAt(0, kBlue);
            fill.setColorAt(1, kNavy);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(row.adjusted(3, 2, -3, -2), 5, 5);
            p.setBrush(kOrange);
            p.drawRoundedRect(QRectF(row.left() + 3, row.top() + 2, 5, row.height() - 4), 2, 2);
        } else if (i > 0 && i != lit + 1) {
            // A separator goes at the top of each row except the first, the lit one and the one
            // just under it, so no line touches the pill. With lit 1 only row 3 gets one, at y
            // 109.5.
            p.setPen(QPen(QColor(214, 228, 246), 1));
            p.drawLine(QPointF(12, row.top() + 0.5), QPointF(158, row.top() + 0.5));
        }
        // The icon in a small round.
        const QRectF round(row.left() + 14, row.center().y() - 12, 24, 24);
        p.setPen(Qt::NoPen);
        // A white round on the lit row and a pale one elsewhere, 24 pixels across, centred
        // vertically at x 14.
        p.setBrush(on ? QColor(255, 255, 255) : kPale);
        p.drawEllipse(round);
        // The icon gets the round's inner 14 by 14 box.
        items[i].icon(p, round.adjusted(5, 5, -5, -5), on ? kNavy : kBlue);
        p.setFont(gothic(12, true));
        p.setPen(on ? Qt::white : QColor(40, 60, 90));
        p.drawText(QRectF(row.left() + 46, row.top(), 118, row.height()), Qt::AlignVCenter | Qt::AlignLeft, items[i].text);
        if (on) {
            // A small right-pointing chevron, 4 pixels wide and 8 tall, near the row's right end
            // marks the lit item.
            QPolygonF arrow;
            arrow << QPointF(row.right() - 14, row.center().y() - 4) << QPointF(row.right() - 10, row.center().y())
                  << QPointF(row.right() - 14, row.center().y() + 4);
            p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(arrow);
        }
    }
    return image;
}

// The four faces written for each button size; main saves them with no suffix, _down, _on and
// _disable.
enum class State { Up, Down, On, Disable };

// A button face: rounded, with a gloss; the corners take the family background.
QImage paintButton(int w, int h, State state)
{
    // The canvas is filled with the family blue. The rounded body leaves the four corners in that
    // colour, so the JPEG face blends into a family-coloured window.
    QImage image = canvas(w, h, kFamily);
    QPainter p(&image);
    antialias(p);
    QColor top, bottom, border, shine;
    switch (state) {
    case State::Up:
        top = QColor(255, 255, 255); bottom = QColor(204, 224, 250); border = QColor(88, 136, 196); shine = QColor(255, 255, 255, 200);
        break;
    case State::On:
        top = QColor(255, 251, 238); bottom = QColor(255, 214, 150); border = QColor(226, 136, 30); shine = QColor(255, 255, 255, 210);
        break;
    case State::Down:
        // Down reverses the gradient, darker at the top. Its shine colour is a translucent navy,
        // which is drawn below as an inner shadow.
        top = QColor(168, 198, 236); bottom = QColor(220, 234, 252); border = kNavy; shine = QColor(19, 66, 118, 70);
        break;
    case State::Disable:
        top = QColor(142, 154, 172); bottom = QColor(118, 130, 150); border = QColor(100, 112, 134); shine = QColor(255, 255, 255, 40);
        break;
    }
    // The body is inset half a pixel and is one pixel smaller than the image, so the 1-pixel
    // border lies on the outermost pixels.
    const QRectF body(0.5, 0.5, w - 1, h - 1);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3.5, 3.5);
    // Gloss or inner shadow along the top.
    p.setPen(QPen(shine, 1));
    // Down gets two shadow lines under the top border. Every other state gets one shine line and a
    // white gloss over the top half, which is fainter when disabled (alpha 30 against 120).
    if (state == State::Down) {
        p.drawLine(QPointF(3, 1.5), QPointF(w - 3, 1.5));
        p.drawLine(QPointF(3, 2.5), QPointF(w - 3, 2.5));
    } else {
        p.drawLine(QPointF(3, 1.5), QPointF(w - 3, 1.5));
        QLinearGradient gloss(0, 1, 0, h / 2.0);
        gloss.setColorAt(0, QColor(255, 255, 255, state == State::Disable ? 30 : 120));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h / 2.0 - 1), 2.5, 2.5);
    }
    return image;
}

// The tray agent's notification icon: the mark on a clear ground. On: the blue shield; off
// (blocking or checking paused or switched off): a grey shield with an orange pause badge.
QImage paintTrayIcon(int size, bool on)
{
    // Unlike the JPEG pictures, this uses a premultiplied ARGB image cleared to transparent, so
    // the PNG keeps a clear ground around the shield.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    antialias(p);
    const qreal s = size;
    // The shield box uses 84% of the width and 94% of the height, with small top and side margins.
    // For 16 pixels it is x 1.28 to 14.72 and y 0.32 to 15.36.
    const QRectF shieldBox(s * 0.08, s * 0.02, s * 0.84, s * 0.94);
    const QPainterPath shield = shieldPath(shieldBox);
    QLinearGradient fill(shieldBox.topLeft(), shieldBox.bottomRight());
    if (on) {
        fill.setColorAt(0.0, QColor(96, 170, 240));
        fill.setColorAt(0.55, kBlue);
        fill.setColorAt(1.0, kNavy);
    } else {
        fill.setColorAt(0.0, QColor(190, 198, 210));
        fill.setColorAt(1.0, QColor(110, 120, 138));
    }
    // The outline is size/16 but at least 1: 1, 2 and 4 pixels for the 16, 32 and 64 icons.
    p.setPen(QPen(on ? kNavy : QColor(84, 94, 110), qMax(1.0, s / 16.0)));
    p.setBrush(fill);
    p.drawPath(shield);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 240));
    p.drawPath(quillPath(shieldBox.adjusted(s * 0.16, s * 0.14, -s * 0.16, -s * 0.18)));
    if (!on) {
        // The pause badge fills the lower-right quarter and overlaps the shield. Its half-pixel
        // inset keeps the white ring inside the image.
        const QRectF badge(s * 0.50, s * 0.50, s * 0.50, s * 0.50);
        p.setPen(QPen(Qt::white, qMax(1.0, s / 20.0)));
        p.setBrush(kOrange);
        p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Each bar is 16% of the badge wide and 46% tall. For the 64 icon, the 32-pixel badge
        // gives bars 5.12 by 14.72.
        const qreal barW = badge.width() * 0.16, barH = badge.height() * 0.46;
        const qreal top = badge.center().y() - barH / 2;
        // The bars start 1.6 bar widths left of centre and 0.6 right of it, so they mirror each
        // other with a gap of 1.2 widths.
        p.drawRect(QRectF(badge.center().x() - barW * 1.6, top, barW, barH));
        p.drawRect(QRectF(badge.center().x() + barW * 0.6, top, barW, barH));
    }
    return image;
}

bool save(const QImage& image, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    // The format follows the name: JPEG pictures at quality 95, PNG icons with their clear ground.
    if (!image.save(path, nullptr, name.endsWith(QStringLiteral(".jpg")) ? 95 : -1)) {
        // A null format lets QImage pick it from the file suffix. Only names ending in lower-case
        // .jpg get quality 95; others pass -1, the default. A failed write is reported and returns
        // false.
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

// Exit codes: 2 for a wrong argument count, 1 if the folder cannot be made or any picture fails, 0
// when all are written.
int main(int argc, char** argv)
{
    // The offscreen platform must be set before QGuiApplication is built, so the tool runs with no
    // display. The application object is still needed for fonts and text drawing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <output folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make_artwork: cannot make %s\n", argv[1]);
        return 1;
    }

    // ok collects failures with &= rather than stopping, so every picture is attempted even after
    // one fails.
    bool ok = true;
    ok &= save(paintLeft(), folder, QStringLiteral("left.jpg"));
    ok &= save(paintMain(), folder, QStringLiteral("main.jpg"));
    ok &= save(paintHead(615, 81, 52), folder, QStringLiteral("bighead.jpg"));
    ok &= save(paintHead(391, 88, 56), folder, QStringLiteral("smallhead.jpg"));
    ok &= save(paintLogin(), folder, QStringLiteral("login.jpg"));
    ok &= save(paintIntro(), folder, QStringLiteral("intro.jpg"));
    // menu0 to menu3 each light the item of the same index.
    for (int i = 0; i < 4; ++i) {
        ok &= save(paintMenu(i), folder, QStringLiteral("menu%1.jpg").arg(i));
    }
    struct Face { const char* stem; int w; int h; };
    const Face faces[4] = {{"largebutton", 141, 25}, {"middlebutton", 88, 25}, {"smallbutton", 41, 21}, {"bigbutton", 103, 25}};
    for (const Face& face : faces) {
        const QString stem = QString::fromLatin1(face.stem);
        ok &= save(paintButton(face.w, face.h, State::Up), folder, stem + QStringLiteral(".jpg"));
        ok &= save(paintButton(face.w, face.h, State::Down), folder, stem + QStringLiteral("_down.jpg"));
        ok &= save(paintButton(face.w, face.h, State::On), folder, stem + QStringLiteral("_on.jpg"));
        ok &= save(paintButton(face.w, face.h, State::Disable), folder, stem + QStringLiteral("_disable.jpg"));
    }
    // Each size gets an on and an off tray icon, named for example trayon16.png and trayoff16.png.
    for (int size : {16, 32, 64}) {
        ok &= save(paintTrayIcon(size, true), folder, QStringLiteral("trayon%1.png").arg(size));
        ok &= save(paintTrayIcon(size, false), folder, QStringLiteral("trayoff%1.png").arg(size));
    }
    // Returns 1 if any save above failed.
    return ok ? 0 : 1;
}
