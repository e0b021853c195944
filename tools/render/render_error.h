// The one failure type of quorvi-render: every reason to stop becomes a one-line message
// and exit status 2, so a script needs only the status to know it has no output.
#pragma once

#include <stdexcept>
#include <string>

namespace qv::render {

class RenderError : public std::runtime_error {
public:
    explicit RenderError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qv::render
