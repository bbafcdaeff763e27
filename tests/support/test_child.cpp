/*
 * Turns the process into a waiting child when the environment names that role; unset or empty
 * means a normal run.
 */
#include "support/test_child.h"

#include <cstdio>

namespace vontu::test {

std::optional<int> runAsTestChild() {
    const QString role = qEnvironmentVariable(kTestChildVariable);
    if (role.isEmpty()) return std::nullopt;
    if (role != kIdleChild) {
        std::fprintf(stderr, "unknown test child role: %s\n", qPrintable(role));
        return 2;
    }
    // Input is discarded; only its end or a read error stops the wait.
    while (std::getchar() != EOF) {
    }
    return 0;
}

}  // namespace vontu::test
