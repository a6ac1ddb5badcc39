// The About dialog's links in an installed copy: the program in <prefix>/bin
// finds README.md and LICENSE in the doc directory `cmake --install` puts
// them in, whatever the prefix, before it falls back to the source tree.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/dialogs.h"
#include "temp_dir.h"

#ifndef BREVEL_DOCDIR_FROM_BINDIR
#error "the build gives the doc directory relative to the program's"
#endif

namespace {

std::string real(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

// Lays out <root>/<prefix>/bin and the installed doc directory beside it,
// with the two documents; returns the program's directory.
std::string install_layout(const std::string& root, const std::string& prefix) {
    namespace fs = std::filesystem;
    const std::string bin = root + "/" + prefix + "/bin";
    const std::string docs = bin + "/" + BREVEL_DOCDIR_FROM_BINDIR;
    fs::create_directories(bin);
    fs::create_directories(docs);
    std::ofstream(docs + "/README.md") << "readme\n";
    std::ofstream(docs + "/LICENSE") << "licence\n";
    return bin;
}

}  // namespace

TEST(AboutInstalled, LinksLeadToTheInstalledDocuments) {
    // A staging directory and a prefix other than the configured one: the
    // documents are found from the program's own place.
    for (const char* prefix : {"usr", "usr/local", "home/user/.local", "opt/brevel 1.24"}) {
        TempDir root("brevel_install");
        ASSERT_FALSE(root.path.empty());
        const std::string bin = install_layout(root.path, prefix);
        const std::string docs = real(bin + "/" + BREVEL_DOCDIR_FROM_BINDIR);
        ASSERT_FALSE(docs.empty());

        AboutRequest request;
        about_request_init(request, bin.c_str());
        std::string escaped_docs;
        for (char c : docs) escaped_docs += c == ' ' ? std::string("%20") : std::string(1, c);
        EXPECT_EQ(std::string(request.project_target), "file://" + escaped_docs + "/README.md")
            << prefix;
        EXPECT_EQ(std::string(request.licence_target), "file://" + escaped_docs + "/LICENSE")
            << prefix;
    }
}

TEST(AboutInstalled, DocumentsBesideTheProgramComeFirst) {
    // A portable copy unpacked over an installed layout keeps its own files.
    TempDir root("brevel_install");
    ASSERT_FALSE(root.path.empty());
    const std::string bin = install_layout(root.path, "usr");
    std::ofstream(bin + "/README.md") << "portable readme\n";

    AboutRequest request;
    about_request_init(request, bin.c_str());
    EXPECT_EQ(std::string(request.project_target), "file://" + real(bin) + "/README.md");
    // LICENSE is not beside it: that one still comes from the doc directory.
    EXPECT_EQ(std::string(request.licence_target),
              "file://" + real(bin + "/" + BREVEL_DOCDIR_FROM_BINDIR) + "/LICENSE");
}
