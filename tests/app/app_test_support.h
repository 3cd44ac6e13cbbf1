// Shared pieces of the window tests: one QApplication on the offscreen platform, a directory
// reader that reports scripted entries, and a prompter with scripted answers.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/listing_source.h"
#include "app/prompter.h"

namespace orvex::app::apptest {

// Makes the single QApplication on first call and returns it ever after; it is never deleted.
inline QApplication& EnsureApplication() {
    // argc and argv are static because QApplication keeps references to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Set before the QApplication is built, since Qt picks its platform plugin during
        // construction.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// PackedSize is half of unpacked (100 gives 50), while Ratio stays 50 whatever sizes are passed.
inline TCurrentEntry MakeEntry(std::string name, Int64 unpacked = 100, TDateTime date = 45000.5) {
    TCurrentEntry e;
    e.FileName = std::move(name);
    e.UnpackedSize = unpacked;
    e.PackedSize = unpacked / 2;
    e.Ratio = 50;
    e.Date = date;
    e.sCompressionMethod = "Deflate";
    e.ExternalAttr = 32;
    return e;
}

// A directory reader over scripted archives: an existing file it knows has a type and
// entries; any other existing file is of unknown type; a missing file clears the binding.
class ScriptedSource : public ListingSource {
public:
    struct Archive {
        TArcType type = atZip;
        std::vector<TCurrentEntry> entries;
    };
    // Keyed by the exact path string later given to SetArchiveFile; no normalisation is done.
    std::map<std::string, Archive> archives;
    // Runs before each entry is reported (index from 0); may cancel, close, prompt ...
    std::function<void(int index)> beforeEntry;
    Events events;
    // walks counts Activate calls; entriesReported counts entries actually handed to events.read.
    int walks = 0;
    int entriesReported = 0;

    void SetEvents(Events e) override { events = std::move(e); }
    void SetArchiveFile(const std::string& path) override {
        archive_ = path;
        // The type is reset first, so an empty or missing path always ends as atNA, and a missing
        // file also leaves ArchiveFile() empty.
        type_ = atNA;
        if (path.empty()) return;
        if (!QFileInfo(QString::fromStdString(path)).isFile()) {
            archive_.clear();
            return;
        }
        auto it = archives.find(path);
        // An existing file that is not in archives reports atUnknown.
        type_ = it != archives.end() ? it->second.type : atUnknown;
    }
    const std::string& ArchiveFile() const override { return archive_; }
    TArcType ArcType() const override { return type_; }
    void Activate() override {
        ++walks;
        // Reset so that a cancel requested during an earlier walk does not stop this one.
        cancel_ = false;
        // at() throws std::out_of_range when the current file is not scripted, so Activate must
        // only run on a known archive.
        const Archive& a = archives.at(archive_);
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (beforeEntry) beforeEntry(static_cast<int>(i));
            // Checked after beforeEntry, so a cancel requested there keeps that entry from being
            // reported.
            if (cancel_) return;
            ++entriesReported;
            // Entry i is reported at offset i * 64 with a 1-based number; a false answer from read
            // ends the walk.
            if (!events.read(a.entries[i], static_cast<Int64>(i) * 64, static_cast<int>(i) + 1,
                             "a____"))
                return;
        }
    }
    void RequestCancel() override { cancel_ = true; }

private:
    std::string archive_;
    TArcType type_ = atNA;
    bool cancel_ = false;
};

// Answers from queues; every question is recorded as "kind|caption|prompt|initial".
class ScriptedPrompter : public Prompter {
public:
    // A queued nullopt plays a cancelled dialog; an empty queue answers the same way.
    std::deque<std::optional<QString>> files, texts;
    std::deque<std::optional<QByteArray>> passwords;
    std::deque<bool> okCancel, yesNo;
    std::deque<std::optional<QString>> saves, folders;
    std::deque<Answer> answers; // empty: Cancel
    QStringList asked;

    std::optional<QString> OpenFileName(QWidget*, const QString& title, const QString& folder,
                                        const QString&) override {
        // Only the title and starting folder are recorded; the filter argument is ignored.
        asked << QStringLiteral("open|%1|%2").arg(title, folder);
        return Take(files);
    }
    std::optional<QByteArray> Password(QWidget*, const QString& caption,
                                       const QString& prompt) override {
        asked << QStringLiteral("password|%1|%2").arg(caption, prompt);
        return Take(passwords);
    }
    std::optional<QString> Text(QWidget*, const QString& caption, const QString& prompt,
                                const QString& initial) override {
        asked << QStringLiteral("text|%1|%2|%3").arg(caption, prompt, initial);
        return Take(texts);
    }
    bool OkCancel(QWidget*, const QString& text) override {
        asked << QStringLiteral("okcancel|%1").arg(text);
        return TakeBool(okCancel);
    }
    bool YesNo(QWidget*, const QString& text) override {
        asked << QStringLiteral("yesno|%1").arg(text);
        return TakeBool(yesNo);
    }
    void Information(QWidget*, const QString& text) override {
        asked << QStringLiteral("info|%1").arg(text);
    }
    std::optional<QString> SaveFileName(QWidget*, const QString& title, const QString& initial,
                                        const QString&) override {
        asked << QStringLiteral("save|%1|%2").arg(title, initial);
        return Take(saves);
    }
    std::optional<QString> ExistingFolder(QWidget*, const QString& title,
                                          const QString& start) override {
        asked << QStringLiteral("folder|%1|%2").arg(title, start);
        return Take(folders);
    }
    Answer YesNoCancel(QWidget*, const QString& text, bool withIgnore) override {
        // The kind reads "yesnocancelignore" when withIgnore is set, else "yesnocancel".
        asked << QStringLiteral("yesnocancel%1|%2").arg(withIgnore ? "ignore" : "", text);
        if (answers.empty()) return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }

private:
    // A queued nullopt is consumed while an empty queue is left as it is; both answer nullopt.
    template <typename T> static std::optional<T> Take(std::deque<std::optional<T>>& q) {
        if (q.empty()) return std::nullopt;
        const bool answered = q.front().has_value();
        T value = answered ? *q.front() : T();
        q.pop_front();
        return answered ? std::optional<T>(std::move(value)) : std::nullopt;
    }
    static bool TakeBool(std::deque<bool>& q) {
        // An empty queue answers false, the same as Cancel or No.
        if (q.empty()) return false;
        const bool v = q.front();
        q.pop_front();
        return v;
    }
};

} // namespace orvex::app::apptest
