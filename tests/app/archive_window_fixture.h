// A window over real archives made by the peer archivers in the test, listed by the engine's
// directory reader, with scripted answers and a way to select list items.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app_test_support.h"
#include "support/shell_run.h"

namespace orvex::app::apptest {

class ArchiveWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override {
        QDir::setCurrent(QDir::tempPath());
        if (!test::HaveTool("zip") || !test::HaveTool("unzip"))
            GTEST_SKIP() << "zip and unzip are needed";
        ASSERT_TRUE(dir.isValid());
        auto ask = std::make_unique<ScriptedPrompter>();
        prompter = ask.get();
        TMain_F::Options o;
        o.settingsPath = dir.filePath(QStringLiteral("Orvex.conf"));
        o.prompter = std::move(ask);
        window = std::make_unique<TMain_F>(std::move(o));
        window->show();
    }
    void TearDown() override {
        window.reset();
        QDir::setCurrent(QDir::tempPath());
    }

    std::string Dir() const { return dir.path().toStdString(); }
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    std::string Shell(const std::string& cmd) {
        const test::ShellResult r = test::RunShell(cmd, Dir());
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
        return r.out;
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

    QTemporaryDir dir;
    ScriptedPrompter* prompter = nullptr;
    std::unique_ptr<TMain_F> window;
};

} // namespace orvex::app::apptest
