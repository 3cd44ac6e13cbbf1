// A window over real archives made by the peer archivers in the test, listed by the engine's
// directory reader, with scripted answers and a way to select list items.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app_test_support.h"
#include "support/shell_run.h"
#include "window_fixture.h"

namespace orvex::app::apptest {

class ArchiveWindowTest : public WindowTest {
protected:
    // peers: the archivers the suite's tests run; the tests skip when one is missing.
    explicit ArchiveWindowTest(std::vector<std::string> peers = {"zip", "unzip"})
        : peers_(std::move(peers)) {}

    void SetUp() override {
        QDir::setCurrent(QDir::tempPath());
        for (const std::string& tool : peers_)
            if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(dir.isValid());
        auto ask = std::make_unique<ScriptedPrompter>();
        prompter = ask.get();
        TMain_F::Options o;
        o.settingsPath = dir.filePath(QStringLiteral("Orvex.conf"));
        o.prompter = std::move(ask); // the source stays the engine's reader
        window = std::make_unique<TMain_F>(std::move(o));
        window->show();
    }
    void TearDown() override {
        window.reset();
        // Opening moved the current folder into the scratch folder, which is about to go.
        QDir::setCurrent(QDir::tempPath());
    }

    std::string Dir() const { return dir.path().toStdString(); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Runs cmd in the scratch folder and gives back all of its result, unchecked.
    test::ShellResult Run(const std::string& cmd) { return test::RunShell(cmd, Dir()); }
    // Runs cmd, expects it to succeed and gives back its standard output.
    std::string Shell(const std::string& cmd) {
        const test::ShellResult r = Run(cmd);
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
        return r.out;
    }
    // Runs cmd; a failure is fatal to the calling test.
    void MustShell(const std::string& cmd) {
        const test::ShellResult r = Run(cmd);
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
    }
    // The stored names of an archive as unzip lists them, sorted.
    std::vector<std::string> Names(const char* archive) {
        std::istringstream in(Shell(std::string("unzip -Z1 ") + archive));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The texts of the information messages shown so far, oldest first.
    QStringList Infos() const {
        QStringList out;
        for (const QString& a : prompter->asked)
            if (a.startsWith(QLatin1String("info|"))) out << a.mid(5);
        return out;
    }

    QTableView* Table() const { return window->findChild<QTableView*>(); }
    int RowOf(const QString& caption) const {
        const FileListModel& m = window->ListModel();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.data(m.index(r, 0), Qt::DisplayRole).toString() == caption) return r;
        return -1;
    }
    // Selects exactly the list items with these captions (whole rows).
    void Select(const QStringList& captions) {
        QItemSelectionModel* sel = Table()->selectionModel();
        sel->clearSelection();
        for (const QString& c : captions) {
            const int r = RowOf(c);
            ASSERT_GE(r, 0) << c.toStdString();
            sel->select(window->ListModel().index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

private:
    std::vector<std::string> peers_;
};

} // namespace orvex::app::apptest
