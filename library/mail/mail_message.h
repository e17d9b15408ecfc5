#pragma once
// The message model: a message file becomes a tree of parts, each with its header, its raw body
// bytes and its children. Positions are byte offsets from the start of the file; a range
// [start, end) never includes its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_header.h"
#include "mail/mail_text.h"

namespace vnlib::mail {

// Nested multipart parts are split to this depth; a deeper multipart part keeps neither text nor
// children, so a hostile message cannot exhaust the stack.
inline constexpr int kMaxPartDepth = 32;

// The line buffer of the loader: a line is at most 2047 bytes.
inline constexpr long kLineBufferSize = 2048;

struct MimePart {
    bool IsMultipart = false;
    MimeHeader Header;
    std::string PartText;            // the raw body bytes (no NUL needed: std::string holds one)
    std::int32_t PartTextLength = 0; // bytes read into PartText: always PartText.size()
    std::vector<std::unique_ptr<MimePart>> Children;

    ~MimePart();
};

// The root part of the message held by the stream (LoadPart over [0, size)); null when the stream
// holds nothing to read from.
std::unique_ptr<MimePart> LoadMessage(const MessageStream& stream, std::int32_t size);

// A new part for [start, end), with its header, body text and children.
std::unique_ptr<MimePart> LoadPart(const MessageStream& stream, long start, long end, int depth = 0);

// Fills header with the block that starts at start; the position just after its blank line, or
// none when the range ends (or holds nothing) before such a line.
std::optional<long> ReadHeaderBlock(const MessageStream& stream, long start, long end, MimeHeader& header);

void ReadPartText(MimePart& part, const MessageStream& stream, long start, std::int32_t length);
inline const MimeHeader& GetPartHeader(const MimePart& part) { return part.Header; }
inline MimeHeader& GetPartHeader(MimePart& part) { return part.Header; }
void AddChild(MimePart& parent, std::unique_ptr<MimePart> child);

// The part's body decoded by its transfer encoding, or nothing for an unknown encoding or an empty
// body. The result may hold NUL bytes; readers take it up to the first one.
std::optional<std::string> DecodeBody(const MimePart& part);

// A text buffer of fixed capacity: its text never exceeds capacity - 1 bytes.
struct TextBuffer {
    explicit TextBuffer(std::size_t bytes) : capacity(bytes) {}
    std::string text;
    std::size_t capacity;
};

// Appends the decoded text of every unnamed leaf part of the subtree, in file order, each part in
// CP949 (BodyToAnsi: by its declared charset, the one its page names, or as undeclared text).
void CollectText(const MimePart& part, TextBuffer& buffer);

// Adds the number of parts of the subtree whose header HasName.
void CountNamedParts(const MimePart& part, std::int32_t& counter);

// Frees the tree (the owner may also just drop it).
inline void DestroyPart(std::unique_ptr<MimePart>& part) { part.reset(); }

} // namespace vnlib::mail
