// The message loader and the header reader on any bytes.
//
// The input is a message file. It is loaded whole (as the classifier does, tree, text, named parts,
// tag-free text and links, the online rules and list match over it) and read as a header block of
// its first 4096 bytes (as the viewer's header reader does). Checks, beyond the sanitizers: every
// part's text lies inside the file, the collected text never exceeds its buffer or the file's
// size, and nesting stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "mail/mail_filter.h"
#include "mail/mail_message.h"
#include "fuzz/fuzz_check.h"

using namespace vnlib::mail;

using vnlib::fuzz::check;

namespace {

void walk(const MimePart& part, long fileSize, int depth)
{
    check(depth <= kMaxPartDepth);
    check(part.PartTextLength >= 0 && part.PartTextLength <= fileSize);
    check(static_cast<std::size_t>(part.PartTextLength) == part.PartText.size());
    for (const auto& child : part.Children)
        walk(*child, fileSize, depth + 1);
    if (!part.IsMultipart)
        check(part.Children.empty());
}

MailFilter& filter()
{
    static MailFilter* f = [] {
        auto* made = new MailFilter("");
        FilterManager& m = made->manager();
        m.AddEmailFilter(1, 0, "spam.x", 0);
        m.AddEmailFilter(2, 1, "pal.x,Pal", 0);
        m.AddBlackFilter(3, 2, "@black.biz", 0);
        SpamFilterArgs rule;
        rule.Number = 4;
        rule.Property = "1,4,5,8,9,10,14,17,18,23,24";
        rule.Word = "(sa|le)+.*x$";
        rule.Condition = 4;
        rule.Kind = 2;
        rule.Folder = "2";
        m.AddSpamFilter(rule);
        rule.Number = 5;
        rule.Property = "12,19,20,22";
        rule.Word = "3";
        rule.Condition = 5;
        rule.Expand = 1;
        rule.Property2 = "9";
        rule.Word2 = "free";
        rule.Condition2 = 1;
        m.AddSpamFilter(rule);
        return made;
    }();
    return *f;
}

// The file that the exported header reader opens: one per fuzzer process, rewritten per input.
struct ScratchFile {
    std::string path;
    ScratchFile()
    {
        char name[] = "/tmp/mail-header-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        check(fd >= 0);
        ::close(fd);
        path = name;
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratchFile()
{
    static const ScratchFile file;
    return file.path;
}

// The header reader into caller buffers of exact sizes taken from the input (the sanitizer sees
// any write past them).
void readHeaderInfo(const std::string& bytes)
{
    const int fd = ::open(scratchFile().c_str(), O_WRONLY | O_TRUNC);
    check(fd >= 0);
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const auto size = [&](std::size_t i) -> std::int32_t {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) % 64 : 50;
    };
    const std::int32_t sizes[4] = {size(0), size(1), size(2), size(3)};
    std::unique_ptr<char[]> buffers[4];
    for (int i = 0; i < 4; ++i)
        buffers[i].reset(sizes[i] > 0 ? new char[static_cast<std::size_t>(sizes[i])] : nullptr);
    const int r = ReadHeaderInfo(scratchFile().c_str(), buffers[0].get(), sizes[0], buffers[1].get(), sizes[1],
                                 buffers[2].get(), sizes[2], buffers[3].get(), sizes[3]);
    check(r == 0 || r == 1);
    if (r == 1)
        for (int i = 0; i < 4; ++i)
            check(std::strlen(buffers[i].get()) < static_cast<std::size_t>(sizes[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(kMaxMessageFileSize))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const MessageStream stream{bytes.data(), static_cast<long>(bytes.size())};

    // The classifier's path.
    std::unique_ptr<MimePart> root = LoadMessage(stream, static_cast<std::int32_t>(size));
    check(root != nullptr);
    walk(*root, static_cast<long>(size), 0);
    TextBuffer text(kBodyTextSize);
    CollectText(*root, text);
    check(text.text.size() < kBodyTextSize && text.text.size() <= size);
    std::int32_t named = 0;
    CountNamedParts(*root, named);
    check(named >= 0);
    std::string tagFree, links;
    ExtractTextAndLinks(text.text, tagFree, links);
    check(tagFree.size() <= text.text.size() && links.size() < kLinkTextLimit);
    FilterResult result;
    filter().Classify(result, *root, 1);
    DestroyPart(root);

    // The header reader's path: lines that begin in the first 4096 bytes.
    MimeHeader header;
    ReadHeaderBlock(stream, 0, kHeaderInfoRange, header);
    for (const auto& line : header.GetRawLines())
        check(line.size() <= 2047);
    check(header.GetSubject().size() <= 2047);
    readHeaderInfo(bytes);
    return 0;
}
