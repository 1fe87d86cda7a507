#include "BuiltInParameterDefinitions.h"

#include <mutex>

void registerBuiltInParameterDefinitions()
{
}

void ensureBuiltInParameterDefinitions()
{
    static std::once_flag once;
    std::call_once (once, [] { registerBuiltInParameterDefinitions(); });
}
