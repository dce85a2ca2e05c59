// Parts of the Windows service manager layer that the tests reach directly.
#pragma once

#include <memory>
#include <string>

#include "platform/service.hpp"

namespace dorvane::platform::windows {

// Whether the service control manager started this process (its parent is
// services.exe). Decided once per process.
bool RunningAsService();

// The logger that writes to the Application event log under the source
// `name`; failures to write also go to `errs` when given.
errors::Result<std::shared_ptr<ServiceLogger>> NewEventLogger(const std::string& name,
                                                              std::shared_ptr<ErrorQueue> errs);

// A command line of the program and its arguments, each quoted so that the
// C runtime splits it back into the same arguments.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace dorvane::platform::windows
