#include "platform/program_module.h"
#include "test_module.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Copies of the test module under other names, each opened once by the process.
struct MissingModule : TestModule {
    static constexpr const char* kModule = "vontu_test_module_missing";
};
struct WorldWritableModule : TestModule {
    static constexpr const char* kModule = "vontu_test_module_world_writable";
};
struct OtherBuildModule : TestModule {
    static constexpr const char* kModule = "vontu_test_module_other_build";
    static constexpr int kVersion = 8;
};

QString pathOf(const char* module) {
    return programModuleFolder() + QStringLiteral("/lib") + QLatin1String(module) + QStringLiteral(".so");
}

// A copy of the test module under another name, removed at the end of the test.
class ModuleCopy {
public:
    explicit ModuleCopy(const char* module) : _path(pathOf(module)) {
        QFile::remove(_path);
        EXPECT_TRUE(QFile::copy(pathOf(TestModule::kModule), _path));
    }
    ~ModuleCopy() { QFile::remove(_path); }
    const QString& path() const { return _path; }

private:
    QString _path;
};

// The module beside the executable opens, its functions work, and later calls give the same table.
TEST(ProgramModuleTest, OpensTheModuleBesideTheExecutableOnce) {
    QString error;
    const TestModule* module = programModule<TestModule>(&error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    EXPECT_EQ(module->twice(21), 42);
    EXPECT_EQ(programModule<TestModule>(), module);
}

// What the loader refuses, with a reason naming the file: a module that is not there, one anyone
// may overwrite, and one whose table is of another build.
TEST(ProgramModuleTest, RefusesMissingWritableAndForeignModules) {
    QString error;
    EXPECT_EQ(programModule<MissingModule>(&error), nullptr);
    EXPECT_TRUE(error.contains(pathOf(MissingModule::kModule))) << error.toStdString();

    ModuleCopy writable(WorldWritableModule::kModule);
    ASSERT_TRUE(QFile::setPermissions(writable.path(), QFile::permissions(writable.path()) | QFile::WriteOther));
    error.clear();
    EXPECT_EQ(programModule<WorldWritableModule>(&error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("anyone"))) << error.toStdString();

    ModuleCopy foreign(OtherBuildModule::kModule);
    error.clear();
    EXPECT_EQ(programModule<OtherBuildModule>(&error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("another build"))) << error.toStdString();
}

}  // namespace
}  // namespace vontu
