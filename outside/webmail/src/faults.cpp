/*
 * Turns the text of a fault rules file into FaultRule values and picks, for each request target,
 * the first rule that still applies. FaultPlan::forTarget rereads and reparses the file on every
 * call, so edits take effect at the next request. Under its mutex it keeps a use count per rule.
 * The count is keyed by all of the rule's fields, so an edited rule starts counting again from
 * zero.
 */
#include "faults.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"

#include <sstream>

namespace webmail {

namespace {

std::optional<FaultAction> actionNamed(std::string_view name)
{
    // These are the spellings accepted as the second word of a line; any other word there makes
    // the line an error.
    static const std::pair<std::string_view, FaultAction> names[] = {
        {"delay", FaultAction::Delay},   {"status", FaultAction::Status}, {"garbage", FaultAction::Garbage},
        {"close", FaultAction::Close},   {"cut", FaultAction::Cut},       {"stall", FaultAction::Stall},
        {"wrong-length", FaultAction::WrongLength}, {"no-length", FaultAction::NoLength}, {"page", FaultAction::Page}};
    for (const auto& [n, a] : names)
        if (n == name)
            return a;
    return std::nullopt;
}

// Only these three actions need a number as the third word, and it must be non-negative; Page
// takes a file name there instead.
bool needsNumber(FaultAction a) { return a == FaultAction::Delay || a == FaultAction::Status || a == FaultAction::Stall; }

std::string ruleKey(const FaultRule& r)
{
    // Joins every field with a control-character separator. Two lines with the same words
    // therefore share one count, and changing any field gives a fresh count.
    return r.match + "\x1f" + std::to_string(static_cast<int>(r.action)) + "\x1f" + std::to_string(r.number) + "\x1f" +
           r.file + "\x1f" + std::to_string(r.times);
}

} // namespace

std::vector<FaultRule> parseFaultRules(std::string_view text, std::vector<std::string>* errors)
{
    std::vector<FaultRule> rules;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // Everything from '#' on is dropped before the line is split, and this shortened line is
        // what gets reported in errors.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // Blank lines and comment-only lines are skipped without an error.
        if (w.empty())
            continue;
        FaultRule rule;
        // next is the index of the first optional word; it moves to 3 when the action takes an
        // argument.
        std::size_t next = 2;
        // A line with a single word has no action and is reported as an error.
        const auto action = w.size() >= 2 ? actionNamed(w[1]) : std::nullopt;
        bool ok = action.has_value();
        if (ok) {
            rule.match = w[0];
            rule.action = *action;
            if (needsNumber(rule.action)) {
                // For example 'MSGID=7 delay 250' gives number 250. A 'delay' with no number, with
                // a non-number or with -5 fails.
                const auto n = w.size() > 2 ? quillo::parseInteger<long>(w[2]) : std::nullopt;
                ok = n && *n >= 0;
                rule.number = n.value_or(0);
                next = 3;
            } else if (rule.action == FaultAction::Page) {
                ok = w.size() > 2;
                rule.file = ok ? w[2] : std::string();
                next = 3;
            }
        }
        // Every remaining word must be times=<n> with n >= 0, and any other word rejects the line.
        // When times= appears more than once, the last value is kept.
        for (; ok && next < w.size(); ++next) {
            const auto n = w[next].rfind("times=", 0) == 0 ? quillo::parseInteger<long>(w[next].substr(6)) : std::nullopt;
            ok = n && *n >= 0;
            rule.times = n.value_or(-1);
        }
        if (ok)
            rules.push_back(rule);
        else if (errors)
            errors->push_back(line);
    }
    return rules;
}

std::optional<FaultRule> FaultPlan::forTarget(std::string_view target)
{
    if (file_.empty())
        return std::nullopt;
    // The file is reread on each call, up to 64 KiB. With no path set or an unreadable file, no
    // fault is made.
    auto text = quillo::platform::readWholeFile(file_, 64 * 1024);
    if (!text)
        return std::nullopt;
    // The lock covers the whole scan, so two concurrent requests cannot both take the last use of
    // a limited rule.
    std::lock_guard lock(mutex_);
    for (const FaultRule& rule : parseFaultRules(text.value())) {
        // This is a plain substring test, so 'MSGID=3' also matches 'MSGID=30'.
        if (rule.match != "*" && target.find(rule.match) == std::string_view::npos)
            continue;
        long& used = used_[ruleKey(rule)];
        // An exhausted rule is passed over, and a later rule may still match. Only the returned
        // rule's count rises, and a rule with times=0 never applies.
        if (rule.times >= 0 && used >= rule.times)
            continue;
        ++used;
        return rule;
    }
    return std::nullopt;
}

} // namespace webmail
