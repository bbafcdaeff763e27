#pragma once

#include <QString>

#include <optional>

namespace vontu::test {

// A test program started again as a child of one of its own tests, to stand for "another
// instance of this program". The child runs no test: it does what the variable asks and exits.
inline const char* const kTestChildVariable = "VONTU_TEST_CHILD";
// The one role so far: stay alive until standard input closes.
inline const QString kIdleChild = QStringLiteral("idle");

// The exit status when this process was started as such a child, else nullopt (run the tests).
std::optional<int> runAsTestChild();

}  // namespace vontu::test
