// Every caption and message the kernel names has its row in the library's string table, and
// the table holds no row the kernel leaves unnamed.
#include "modules/Tolmaro2/messages.h"
#include "modules/Tolmaro2/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// An id added to the kernel's names must be added here too, or its row counts as unnamed. Being a
// set, it would not show two names that share one number.
const std::set<UINT> kNamed = {
    ids::kCaptionLibrary, ids::kCaptionKernel, ids::kCaptionBlocks, ids::kCaptionModelBuilder,
    ids::kCaptionRunner, ids::kMsgUnknownLibId, ids::kMsgUnregisteredIdBlk, ids::kMsgXmlFailed,
    ids::kMsgStillStepping, ids::kMsgKernelActive, ids::kMsgNoSettings, ids::kMsgServerMissing,
    ids::kMsgBadGrid, ids::kMsgUnstartedLinearization, ids::kMsgMimo, ids::kMsgBadTimeSettings, ids::kMsgBadTolerance,
    ids::kMsgNoDelayMemory, ids::kMsgNoWorkspaceMemory, ids::kMsgNonFinite, ids::kMsgOversizedModel,
    ids::kMsgMalformedBranchList, ids::kMsgUnorientableBranches, ids::kMsgLoopWithoutUnknown,
    ids::kMsgZeroElementValue, ids::kMsgUnwiredDivisorControl,
};

std::string load(UINT id) {
    char text[512] = {};
    // LoadStringA returns the number of characters copied, without the terminator, and 0 when the
    // row is missing. A missing row and an empty one therefore both come back as an empty string.
    int n = LoadStringA(Tolmaro2Instance(), id, text, sizeof text);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(KernelMessages, EveryNamedIdHasATextAndEveryTextAName) {
    // Comparing the two truths catches both a name without a text and a text without a name. Rows
    // from 100 up are not looked at, so a larger id needs a larger bound.
    for (UINT id = 1; id < 100; ++id)
        EXPECT_EQ(!load(id).empty(), kNamed.count(id) == 1) << "row " << id;
}

TEST(KernelMessages, CaptionsAreTheLibraryAndItsFourParts) {
    EXPECT_EQ(load(ids::kCaptionLibrary), "Tolmaro2");
    EXPECT_EQ(load(ids::kCaptionKernel), "Q7.Numcore");
    EXPECT_EQ(load(ids::kCaptionBlocks), "Q7.Vantrel");
    EXPECT_EQ(load(ids::kCaptionModelBuilder), "Q7.Murvex");
    EXPECT_EQ(load(ids::kCaptionRunner), "Q7.Dashtor");
}

}  // namespace
