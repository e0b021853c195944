// What the crash vault's folder holds besides the vault: the temporary files of writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

inline std::vector<std::filesystem::path> vaultTemporaries(const std::string& vaultPath) {
    const std::filesystem::path vault(vaultPath);
    const std::string prefix = vault.filename().string() + ".";
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(vault.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

}  // namespace qv::test
