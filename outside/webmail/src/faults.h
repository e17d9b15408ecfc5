#pragma once
// Faults that webmail-server can be told to make, for tests of the clients: a rules file, read
// again before every request, one rule a line ('#' starts a comment):
//
//   <match> <action> [<number>] [times=<n>]
//
// <match> is a piece of the request target ("/Mail-bin/view_submsg.cgi", "MSGID=0000000003") or
// "*" for every request; the first rule whose match the target holds applies. With times=<n> a rule
// applies to its first n requests only. Actions:
//   delay <ms>     answer normally after <ms> milliseconds
//   status <code>  answer with that HTTP status and a short page
//   garbage        answer 200 with bytes that are no page of the service
//   close          close the connection without an answer
//   cut            send the head and half the body, then close
//   stall <ms>     send the head and half the body, then wait <ms> milliseconds and close
//   wrong-length   send the whole body (chunked) under a Content-Length that is one larger
//   no-length      send the body without a Content-Length, ended by closing the connection
//   page <file>    answer 200 with the bytes of that file as the page (a page made by the test)
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webmail {

enum class FaultAction { Delay, Status, Garbage, Close, Cut, Stall, WrongLength, NoLength, Page };

struct FaultRule {
    std::string match;
    FaultAction action = FaultAction::Delay;
    long number = 0;
    std::string file; // the page of Page
    long times = -1;  // -1: every request
};

// Parses the rules; a line that is not a rule is reported in *errors and left out.
std::vector<FaultRule> parseFaultRules(std::string_view text, std::vector<std::string>* errors = nullptr);

// The rules file and the count of requests each rule has met.
class FaultPlan {
public:
    explicit FaultPlan(std::filesystem::path file = {}) : file_(std::move(file)) {}

    // The rule for this request target, counting it; nothing when no rule applies.
    std::optional<FaultRule> forTarget(std::string_view target);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    std::map<std::string, long> used_; // rule line -> requests met
};

} // namespace webmail
