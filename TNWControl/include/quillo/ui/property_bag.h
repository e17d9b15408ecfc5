#pragma once
// The stored properties of a control: what a window keeps of each of its controls when it is saved
// and hands back when it is loaded again.
//
// A bag is an ordered list of (name, value) entries; names are matched without regard to letter
// case. Its text form is one entry a line, "Name = value", where a Boolean is -1 (true) or 0 (false),
// a text is written in double quotes with \" \\ \n \r \t escapes, and a picture is "png:" followed
// by the picture's PNG bytes in Base64.
#include "quillo/platform/result.h"
#include "quillo/ui/picture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quillo::ui {

class PropertyBag {
public:
    using Value = std::variant<bool, QString, Picture>;
    using Entry = std::pair<QString, Value>;

    // Stores a value; an entry of the same name (any letter case) is replaced where it stands.
    void WriteProperty(const QString& name, Value value);

    // The value stored under the name (any letter case), or nothing. Each call is noted in readLog().
    std::optional<Value> ReadProperty(const QString& name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    // Names asked of ReadProperty, in the order asked.
    const QStringList& readLog() const { return readLog_; }

    QByteArray toText() const;
    // Parses the text form; a malformed line gives an error that says which line and why.
    static Result<PropertyBag> fromText(const QByteArray& text);

private:
    std::vector<Entry> entries_;
    mutable QStringList readLog_;
};

} // namespace quillo::ui
