/*
 * Checks which folder user_data_home() gives for different settings of XDG_DATA_HOME and HOME, or
 * that it throws when neither yields one. Each table row becomes a test of its own, which holds
 * both variables in scoped guards during the call and puts back the earlier values afterwards.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/data_home.h"
#include "platform/launcher_error.h"

namespace {

// Sets or unsets one environment variable for as long as it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied at once, because the setenv in set() may invalidate the pointer getenv returned.
        // A variable that was unset leaves old_ without a value, so the destructor unsets it again
        // rather than leaving it empty.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

struct DataHomeCase {
    const char* label;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    const char* expected;  // empty: no data home can be found
};

const DataHomeCase data_home_cases[] = {
    {"XDG_DATA_HOME", "/data/home", "/home/player", "/data/home"},
    {"unset: under HOME", std::nullopt, "/home/player", "/home/player/.local/share"},
    {"empty: under HOME", "", "/home/player", "/home/player/.local/share"},
    {"relative: ignored", "data", "/home/player", "/home/player/.local/share"},
    {"neither", std::nullopt, std::nullopt, ""},
    {"relative HOME", std::nullopt, "player", ""},
};

void PrintTo(const DataHomeCase& c, std::ostream* out) { *out << c.label; }

class DataHome : public testing::TestWithParam<DataHomeCase> {};

TEST_P(DataHome, FollowsTheXdgRules) {
    const DataHomeCase& c = GetParam();
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedVariable home("HOME", c.home);
    if (*c.expected != '\0') {
        EXPECT_EQ(user_data_home(), std::filesystem::path(c.expected));
    } else {
        EXPECT_THROW(user_data_home(), LauncherError);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DataHome, testing::ValuesIn(data_home_cases), [](const auto& info) {
    std::string label = info.param.label;
    // GoogleTest takes only letters, digits and underscores here: "unset: under HOME" becomes
    // "unset__under_HOME". Labels must still differ after that.
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

}  // namespace
