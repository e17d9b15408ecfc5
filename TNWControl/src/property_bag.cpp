#include "quillo/ui/property_bag.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>

namespace quillo::ui {

namespace {

// A stored picture larger than this (in either direction) is refused: no window holds one.
constexpr int kMaxPictureSide = 8192;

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

std::optional<QString> unquoteText(QByteArrayView value, QString* error)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        if (error) *error = QStringLiteral("text without its quotes");
        return std::nullopt;
    }
    QByteArray bytes;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        if (c == '"') {
            if (error) *error = QStringLiteral("unescaped quote in a text");
            return std::nullopt;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (i + 2 >= value.size()) {
            if (error) *error = QStringLiteral("text ends in an escape");
            return std::nullopt;
        }
        switch (value[++i]) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        default:
            if (error) *error = QStringLiteral("unknown escape in a text");
            return std::nullopt;
        }
    }
    return QString::fromUtf8(bytes);
}

QByteArray encodePicture(const Picture& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture->toImage().save(&buffer, "PNG");
    return "png:" + png.toBase64();
}

std::optional<Picture> decodePicture(QByteArrayView value, QString* error)
{
    auto base64 = QByteArray::fromBase64Encoding(value.sliced(4).toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!base64) {
        if (error) *error = QStringLiteral("picture is not valid Base64");
        return std::nullopt;
    }
    QByteArray png = *base64;
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        if (error) *error = QStringLiteral("picture has no valid size");
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image)) {
        if (error) *error = QStringLiteral("picture cannot be read: %1").arg(reader.errorString());
        return std::nullopt;
    }
    return makePicture(QPixmap::fromImage(image));
}

} // namespace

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

std::optional<PropertyBag> PropertyBag::fromText(const QByteArray& text, QString* error)
{
    PropertyBag bag;
    const QList<QByteArray> lines = text.split('\n');
    int number = 0;
    for (const QByteArray& raw : lines) {
        ++number;
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QString why;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) {
            if (error) *error = QStringLiteral("line %1: no \"name = value\"").arg(number);
            return std::nullopt;
        }
        const QString name = QString::fromUtf8(line.left(eq).trimmed());
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (!validName(name)) {
            if (error) *error = QStringLiteral("line %1: bad property name").arg(number);
            return std::nullopt;
        }
        if (value == "-1" || value == "0") {
            bag.WriteProperty(name, value == "-1");
        } else if (value == "none") {
            bag.WriteProperty(name, Picture{});
        } else if (value.startsWith('"')) {
            auto decoded = unquoteText(value, &why);
            if (!decoded) {
                if (error) *error = QStringLiteral("line %1: %2").arg(number).arg(why);
                return std::nullopt;
            }
            bag.WriteProperty(name, *decoded);
        } else if (value.startsWith("png:")) {
            auto picture = decodePicture(value, &why);
            if (!picture) {
                if (error) *error = QStringLiteral("line %1: %2").arg(number).arg(why);
                return std::nullopt;
            }
            bag.WriteProperty(name, *picture);
        } else {
            if (error) *error = QStringLiteral("line %1: unknown kind of value").arg(number);
            return std::nullopt;
        }
    }
    return bag;
}

} // namespace quillo::ui
