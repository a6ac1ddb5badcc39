// A front end as the program has it for the user's commands, without a
// window: settings.cfg in a private folder, a created and reset machine, a
// scripted host in place of the dialogs, and a movie and a card write-back
// of its own. A fixture derives from it, names its folder, and adds what
// else it needs after this SetUp (returning at once on a fatal failure).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "frontend/frontend.h"
#include "frontend/image_commands.h"
#include "machine_fixture.h"
#include "media/card_writeback.h"
#include "scripted_host.h"
#include "snapshot/movie.h"
#include "snapshot/rewind.h"
#include "temp_dir.h"

class FrontEndFixture : public ::testing::Test {
protected:
    explicit FrontEndFixture(const char* folder_prefix) : tmp{folder_prefix} {}

    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        fe = std::make_unique<FrontEnd>();
        std::snprintf(fe->settings_path, sizeof fe->settings_path, "%s",
                      tmp.file("settings.cfg").c_str());
        settings_load(fe->settings, fe->settings_path);
        ir_link_init(fe->ir_link, IR_TRANSPORT_PIPE);
        machine = make_machine();
        ASSERT_NE(machine, nullptr);
        fe->machine = machine.get();
        scripted_host_init(host);
        fe->host = &host.services;
        fe->movie = &movie;
        fe->write_back = &write_back;
    }
    void TearDown() override {
        if (!fe) return;
        rewind_free(fe->rewind);
        movie_close(movie);
        frontend_free_images(*fe);
    }

    TempDir tmp;
    MachinePtr machine;  // the front end's machine, owned here
    std::unique_ptr<FrontEnd> fe;
    CardWriteBack write_back;
    ScriptedHost host;
    Movie movie;
};
