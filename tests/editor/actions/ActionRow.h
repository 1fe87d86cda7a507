#pragma once

#include <functional>

namespace quaro::test
{
/** One call of an action table: the action, its payload as the page's JSON,
    the reply it must give, and what must hold afterwards (may be empty),
    with what to set up before it (may be empty). */
struct ActionRow
{
    int code;
    const char* payload;
    const char* reply;
    std::function<void()> check = {};
    std::function<void()> arrange = {};
};
} // namespace quaro::test
