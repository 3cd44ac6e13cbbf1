#include "engine/formats/format_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvex {
namespace {

TEST(FormatTable, EveryTypeHasAtMostOneFamilyAndTheRowsAreWhole) {
    std::set<int> seen;
    std::set<std::string_view> names;
    for (const TFormatFamily& f : FormatFamilies()) {
        SCOPED_TRACE(std::string(f.Name));
        EXPECT_FALSE(f.Name.empty());
        EXPECT_TRUE(names.insert(f.Name).second) << "family name listed twice";
        EXPECT_FALSE(f.Types.empty());
        EXPECT_NE(f.MakeStep, nullptr) << "a family is at least listed";
        for (TArcType t : f.Types) {
            EXPECT_TRUE(IsDecided(t)) << ArcTypeId(t);
            EXPECT_TRUE(seen.insert(t).second) << ArcTypeId(t) << " is served by two families";
            EXPECT_EQ(FormatFamilyOf(t), &f);
        }
        // A type created by name is one of the family's own, and the family has a writer.
        for (const TWriteName& w : f.WriteNames) {
            EXPECT_EQ(FormatFamilyOf(w.Type), &f) << w.Name;
            EXPECT_NE(f.MakeWriter, nullptr) << w.Name;
            EXPECT_EQ(WritableTypeNamed(w.Name), w.Type);
        }
    }
    EXPECT_EQ(WritableTypeNamed("no such type"), atNA);
}

// The three questions the reader, the window and orvex-cli ask are answered by the rows: a
// factory for exactly the types whose family has one, and a component that says it serves the
// type it was made for.
TEST(FormatTable, ComponentsComeFromTheFamilyOfTheirType) {
    for (int i = 0; i < kArcTypeCount; ++i) {
        const auto t = static_cast<TArcType>(i);
        SCOPED_TRACE(std::string(ArcTypeId(t)));
        const TFormatFamily* f = FormatFamilyOf(t);
        EXPECT_EQ(MakeTesselStep(t) != nullptr, f != nullptr && f->MakeStep != nullptr);

        const auto extractor = DefineDecompressionComponent(t);
        EXPECT_EQ(extractor != nullptr, f != nullptr && f->MakeExtractor != nullptr);

        const auto writer = DefineCompressComponent(t);
        EXPECT_EQ(writer != nullptr, f != nullptr && f->MakeWriter != nullptr);
        EXPECT_EQ(HasWriter(t), writer != nullptr);
    }
    for (const TFormatFamily& f : FormatFamilies())
        for (const TWriteName& w : f.WriteNames) {
            SCOPED_TRACE(std::string(w.Name));
            const auto writer = DefineCompressComponent(w.Type);
            ASSERT_NE(writer, nullptr);
            // A TAR inside a gzip or bzip2 stream and an encoded text are written whole, never
            // changed in place; every other type a writer creates it can also change.
            const bool createdWhole =
                w.Type == atTarGz || w.Type == atTarBz || w.Type == atUUE || w.Type == atB64;
            EXPECT_EQ(writer->CanUpdate(w.Type), !createdWhole)
                << "a writer changes what it creates";
        }
}

} // namespace
} // namespace orvex
