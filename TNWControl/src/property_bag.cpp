/*
 * Stores a control's properties as an ordered list of name and value pairs, where a value is a
 * flag, a text or a picture and names match without regard to letter case. It turns the list into
 * and out of a line-based text form, "name = value". Flags are written as -1 and 0, texts in
 * double quotes with backslash escapes, pictures as "png:" followed by the Base64 of a PNG, and an
 * empty picture as "none". fromText rejects the whole text at its first bad line, naming that
 * line's number.
 */
#include "quillo/ui/property_bag.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>

namespace quillo::ui {

namespace {

// A stored picture larger than this (in either direction) is refused: no window holds one.
constexpr int kMaxPictureSide = 8192;

// Accepts 1 to 64 characters of ASCII letters, digits and underscore. isLetterOrNumber alone would
// let non-ASCII letters through, hence the 0x7F check; "Caption" passes, "Up Picture" fails on its
// space.
bool validName(QStringView name)
{
    if (name.isEmpty() || name.size() > 64) {
        return false;
    }
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

QByteArray quoteText(const QString& text)
{
    QByteArray out = "\"";
    // Escaping works on UTF-8 bytes; the bytes of a multi-byte character are all above 0x7F, match
    // no case and pass through unchanged. Example: a"b is written as "a\"b".
    for (char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

Result<QString> unquoteText(QByteArrayView value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return fail("text without its quotes");
    }
    QByteArray bytes;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // A bare quote inside is an error, so the closing quote can only be the last byte.
        if (c == '"') {
            return fail("unescaped quote in a text");
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash needs one more byte before the closing quote: in "ab\" (five bytes,
        // backslash at index 3), 3 + 2 >= 5 fails.
        if (i + 2 >= value.size()) {
            return fail("text ends in an escape");
        }
        switch (value[++i]) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        default:
            return fail("unknown escape in a text");
        }
    }
    // Bytes that are not valid UTF-8 become replacement characters rather than an error.
    return QString::fromUtf8(bytes);
}

// Only called for a non-empty picture; toText writes "none" for an empty one.
QByteArray encodePicture(const Picture& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture->toImage().save(&buffer, "PNG");
    return "png:" + png.toBase64();
}

Result<Picture> decodePicture(QByteArrayView value)
{
    // sliced(4) drops the "png:" prefix, so the value must start with it. Aborting on decoding
    // errors makes stray characters fail the value instead of being skipped.
    auto base64 = QByteArray::fromBase64Encoding(value.sliced(4).toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!base64) {
        return fail("picture is not valid Base64");
    }
    QByteArray png = *base64;
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // The reader takes the size from the image header, so a picture such as 8193 by 10 is refused
    // before its pixels are decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        return fail("picture has no valid size");
    }
    QImage image;
    if (!reader.read(&image)) {
        return fail("picture cannot be read: " + reader.errorString().toStdString());
    }
    return makePicture(QPixmap::fromImage(image));
}

} // namespace

// Replacing a value keeps the first spelling and position: writing "caption" after "Caption"
// changes the value, but the stored name stays "Caption".
void PropertyBag::WriteProperty(const QString& name, Value value)
{
    for (auto& entry : entries_) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(name, std::move(value));
}

std::optional<PropertyBag::Value> PropertyBag::ReadProperty(const QString& name) const
{
    // Every lookup is logged, whether or not the name is found.
    readLog_.append(name);
    for (const auto& entry : entries_) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return entry.second;
        }
    }
    return std::nullopt;
}

QByteArray PropertyBag::toText() const
{
    QByteArray out;
    for (const auto& [name, value] : entries_) {
        out += name.toUtf8();
        out += " = ";
        // Anything that is not a flag or a text, and is not a non-empty picture, is written as
        // "none".
        if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "-1" : "0";
        } else if (const auto* text = std::get_if<QString>(&value)) {
            out += quoteText(*text);
        } else if (const auto* picture = std::get_if<Picture>(&value); picture && *picture) {
            out += encodePicture(*picture);
        } else {
            out += "none";
        }
        out += '\n';
    }
    return out;
}

Result<PropertyBag> PropertyBag::fromText(const QByteArray& text)
{
    PropertyBag bag;
    // Splitting on LF and dropping one trailing CR reads both LF and CRLF texts. Blank lines are
    // skipped but still counted, so reported numbers match the text's lines.
    const QList<QByteArray> lines = text.split('\n');
    int number = 0;
    for (const QByteArray& raw : lines) {
        ++number;
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const auto lineFault = [number](const std::string& why) {
            return fail("line " + std::to_string(number) + ": " + why);
        };
        const qsizetype eq = line.indexOf('=');
        // eq is -1 with no "=" and 0 when the line starts with one; both mean there is no name. A
        // name made only of spaces is trimmed to nothing and then fails validName.
        if (eq <= 0) {
            return lineFault("no \"name = value\"");
        }
        const QString name = QString::fromUtf8(line.left(eq).trimmed());
        // Only the first "=" splits, so a value may itself contain "=".
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (!validName(name)) {
            return lineFault("bad property name");
        }
        // The first byte chooses the kind: "-1" or "0" is a flag, "none" an empty picture, a quote
        // a text, "png:" a picture. So x = 0 stores false, while x = "0" stores the text 0.
        if (value == "-1" || value == "0") {
            // A name repeated on a later line overwrites the earlier value through WriteProperty.
            bag.WriteProperty(name, value == "-1");
        } else if (value == "none") {
            bag.WriteProperty(name, Picture{});
        } else if (value.startsWith('"')) {
            auto decoded = unquoteText(value);
            if (!decoded) {
                return lineFault(decoded.error().message);
            }
            bag.WriteProperty(name, *decoded);
        } else if (value.startsWith("png:")) {
            auto picture = decodePicture(value);
            if (!picture) {
                return lineFault(picture.error().message);
            }
            bag.WriteProperty(name, *picture);
        } else {
            return lineFault("unknown kind of value");
        }
    }
    return bag;
}

} // namespace quillo::ui
