#include <QCoreApplication>

#include "platform/secret_store.h"
#include "support/test_child.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (const auto status = vontu::test::runAsTestChild()) return *status;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vontu"));
    // Test processes share one keyring; each keeps its credentials apart from the others'.
    vontu::KeychainSecretStore::setServiceName(QStringLiteral("Vontu test %1").arg(QCoreApplication::applicationPid()));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
