#include "engine/formats/rar/rar_open.h"

#include "platform/file.h"

namespace orvex::rar {

TRarWalkHooks ComponentHooks(TZipCommon& c, const std::string& archivePath, const bool* cancel) {
    TRarWalkHooks h;
    h.Cancel = cancel;
    h.OpenVolume = [&c, archivePath](int volume, bool newNaming) -> std::unique_ptr<TStream32> {
        if (archivePath.empty()) return nullptr;
        std::string name = RarVolumeName(archivePath, volume, newNaming);
        // The handler may give another name; it is asked again (a few times) while the file
        // it names does not exist.
        for (int ask = 0; ask < 3; ++ask) {
            const bool exists = platform::FileExists(name);
            if (!c.OnNextVolume) {
                if (!exists) return nullptr;
                break;
            }
            bool refuse = false;
            c.OnNextVolume(c, name, volume + 1, exists, refuse);
            if (refuse) return nullptr;
            if (platform::FileExists(name)) break;
        }
        auto s = std::make_unique<TFileStream32>(name, TFileStream32::kRead);
        if (!s->IsOpen()) return nullptr;
        return s;
    };
    h.HeaderPassword = [&c](int attempt, std::string& password) {
        std::vector<ByteString> known;
        if (!c.Password().empty()) known.push_back(c.Password());
        for (const ByteString& p : c.Passwords)
            known.push_back(p);
        if (attempt < static_cast<int>(known.size())) {
            password.assign(known[static_cast<std::size_t>(attempt)].begin(),
                            known[static_cast<std::size_t>(attempt)].end());
            return true;
        }
        if (!c.OnGetPassword || attempt - static_cast<int>(known.size()) >= c.PasswordAttempts)
            return false;
        ByteString pw;
        TSeedKeyRecord headerKeys = c.SeedHeaderKeys, dataKeys = c.SeedDataKeys;
        bool tryAgain = true;
        c.OnGetPassword(c, c.ArchiveFile(), pw, headerKeys, dataKeys, tryAgain);
        if (!tryAgain || pw.empty()) return false;
        password.assign(pw.begin(), pw.end());
        return true;
    };
    return h;
}

} // namespace orvex::rar
