// Which commands are available for the open archive, by its type, and while the window is
// busy. Computed apart from the widgets so that the rules read as one table.
#pragma once

#include <array>

#include "engine/core/tslConsts.h"

namespace orvex::app {

enum class Command {
    // toolbar buttons
    TbOpen,
    TbNew,
    TbExtract,
    TbViewRun,
    TbAdd,
    TbDelete,
    TbFind,
    TbView,
    // File
    MnuNew,
    MnuOpen,
    MnuClose,
    MnuSaveAs,
    MnuPrint,
    // Edit
    MnuSelectAll,
    MnuFind,
    MnuClearFilters,
    MnuRefresh,
    // Action
    MnuAddFiles,
    MnuDelete,
    MnuExtract,
    MnuViewRun,
    // View
    MnuViewComment,
    MnuSort, // the six sort orders
    // Options
    MnuConfiguration,
    MnuEncode,
    MnuMakeExe,
    // Report
    MnuInformation,
    MnuExport, // the three export items
    MnuShowAll,
    // context menu of the file list
    CtxAddFiles,
    CtxDeleteFiles,
    CtxExtract,
    CtxEditComment,
    CtxViewRun,
    CtxExportList,
};
inline constexpr int kCommandCount = static_cast<int>(Command::CtxExportList) + 1;

struct CommandState {
    std::array<bool, kCommandCount> enabled{};
    bool dropsAccepted = false;

    bool operator[](Command c) const { return enabled[static_cast<int>(c)]; }
    bool& operator[](Command c) { return enabled[static_cast<int>(c)]; }
};

// Types the program can write to, and types it can extract from.
bool IsWritableType(TArcType t);
bool IsExtractableType(TArcType t);
// Archive comments can be edited in place only in plain ZIP files.
bool IsCommentEditableType(TArcType t);

// What this build has for a type: an extractor and a writer. A command the type allows but
// whose component has not been built is disabled rather than refused after its dialog.
struct Components {
    bool extractor = true;
    bool writer = true;
};
// The components of the list of formats for type.
Components ComponentsOf(TArcType type);
// Whether this build walks the directories of archives of type.
bool CanListType(TArcType type);

// Whether this build has the feature behind a command. The menus list every command; one whose
// feature has not been built yet stays disabled whatever is open.
bool IsBuiltCommand(Command c);

// The commands for no archive (archiveOpen false) or an open archive of a type; while busy,
// every command that would open, close, refresh, query or start another operation is off.
CommandState ComputeCommandState(bool archiveOpen, TArcType type, bool busy, Components have = {});

} // namespace orvex::app
