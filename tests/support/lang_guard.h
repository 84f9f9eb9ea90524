#pragma once
// Sets the interface language for one scope and puts back the one before it, so a test that
// switches language leaves the next test where it found it.

#include "base/text.h"

namespace lum::test {

class LangGuard {
public:
    explicit LangGuard(Lang lang) : saved_(current_lang()) { set_current_lang(lang); }
    ~LangGuard() { set_current_lang(saved_); }
    LangGuard(const LangGuard&) = delete;
    LangGuard& operator=(const LangGuard&) = delete;

private:
    Lang saved_;
};

}  // namespace lum::test
