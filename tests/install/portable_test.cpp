// A portable copy: the program folder that technicians carry from machine to
// machine, made as the README lists it (the program, its catalogue reader and
// the catalogue, copied into one folder), started offscreen with the driver
// plugin, which reports how it started.
#include "support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <gtest/gtest.h>

using km40r::test::ReadFile;
using km40r::test::TempDir;
using km40r::test::WriteFile;

namespace {

namespace fs = std::filesystem;

// The files of a portable copy, from the build.
const char* const kPortableFiles[] = {PROGRAM, JET_READER, SAMPLE_CATALOGUE};

class PortableCopy : public testing::Test {
protected:
    // Copies the files into the folder, with a settings file of its own.
    void copy(bool withReader) {
        fs::create_directories(folder);
        for (const char* file : kPortableFiles) {
            if (!withReader && fs::path(file).filename() == "km40r-jet-reader")
                continue;
            fs::copy_file(file, folder / fs::path(file).filename());
        }
        WriteFile((folder / "km40r.ini").string(),
                  "[com]\r\nport=/dev/ttyKM7\r\n[client]\r\nip=10.20.30.40\r\nport=5000\r\n");
    }

    // Starts the copy and returns the driver's report.
    std::string start() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(dir.file("home")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_PLUGIN_PATH", QStringLiteral(DRIVER_PLUGIN_PATH));
        env.insert("QT_QPA_GENERIC_PLUGINS", "km40rdriver");
        env.insert("KM40R_DRIVER_MODE", "startup");
        env.insert("KM40R_DRIVER_OUT", QString::fromStdString(dir.file("driver.out")));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QString::fromStdString((folder / "km40r").string()), {});
        EXPECT_TRUE(program.waitForFinished(90000)) << program.readAll().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
        return ReadFile(dir.file("driver.out"));
    }

    TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "KM40R portable";
};

} // namespace

TEST_F(PortableCopy, StartsWithItsCatalogueAndSettings) {
    copy(true);
    EXPECT_EQ(start(), "CLIENTIP 10.20.30.40\nCOMPORT /dev/ttyKM7\nSETTINGS 41\n");
    // A first start writes the catalogue's empty password beside the program.
    EXPECT_EQ(ReadFile((folder / "DB.ini").string()), "[DB]\r\nsifre=\r\n");
}

TEST_F(PortableCopy, WithoutTheReaderSaysSoAndLoadsTheSettings) {
    // The reader program left behind: the program says it is missing and
    // where it was looked for, and starts with its settings and an empty
    // grid.
    copy(false);
    const std::string parent = folder.parent_path().string();
    EXPECT_EQ(start(), "BOX The catalogue's reader program km40r-jet-reader is missing; it was "
                       "looked for as '" +
                           (folder / "km40r-jet-reader").string() + "', '" + parent +
                           "/libexec/km40r/km40r-jet-reader'.\n"
                           "CLIENTIP 10.20.30.40\nCOMPORT /dev/ttyKM7\nSETTINGS 0\n");
}
