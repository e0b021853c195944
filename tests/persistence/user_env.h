// Every test here runs against a per-user folder of its own in a fresh temporary folder,
// never the real one: the variables that locate it are replaced for the test's life and
// given back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "persistence/settings_file.h"

namespace qv::test {

class UserEnv {
public:
    enum class Vars { xdg, homeOnly, unset, empty };

    explicit UserEnv(Vars vars = Vars::xdg) : xdg_(saved("XDG_CONFIG_HOME")), home_(saved("HOME")) {
        std::string pattern = testing::TempDir() + "qv_persistence_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        root_ = pattern;
        // HOME always moves away from the real one, so that nothing falls back to it.
        setenv("HOME", root_.c_str(), 1);
        switch (vars) {
            case Vars::xdg:
                setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
                break;
            case Vars::homeOnly:
                unsetenv("XDG_CONFIG_HOME");
                break;
            case Vars::unset:
                unsetenv("XDG_CONFIG_HOME");
                unsetenv("HOME");
                break;
            case Vars::empty:
                setenv("XDG_CONFIG_HOME", "", 1);
                setenv("HOME", "", 1);
                break;
        }
        reloadSettingsForTests();
    }

    ~UserEnv() {
        restore("XDG_CONFIG_HOME", xdg_);
        restore("HOME", home_);
        reloadSettingsForTests();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    UserEnv(const UserEnv&) = delete;
    UserEnv& operator=(const UserEnv&) = delete;

    const std::string& root() const { return root_; }
    // Where the per-user folder is expected with Vars::xdg.
    std::string userFolder() const { return root_ + "/config/QuorviAudio"; }

private:
    static std::optional<std::string> saved(const char* name) {
        const char* v = getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    }

    std::optional<std::string> xdg_;
    std::optional<std::string> home_;
    std::string root_;
};

}  // namespace qv::test
