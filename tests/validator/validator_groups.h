// Validator groups kept in files of their own; validator.cpp lists every group.
#pragma once

namespace qv::validate {}  // namespace qv::validate
