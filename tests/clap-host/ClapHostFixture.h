#pragma once

#include "ClapTestHost.h"
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace ClapHost
{
    constexpr HostAbi::Id hostBypassId = 0x62797073u;

    /** A loaded module, its entry initialised, and a host; every test ends with no call from the
        plug-in on the wrong thread. */
    class ClapHostTest : public ::testing::Test
    {
    protected:
        explicit ClapHostTest (Options options = {}) : host (options) {}

        void SetUp() override
        {
            module = std::make_unique<Module> (pluginPath());
            ASSERT_NE (module->entry(), nullptr) << pluginPath() << ": " << module->error;
            entry = module->entry();
            ASSERT_TRUE (entry->init (pluginPath().c_str()));
        }

        void TearDown() override
        {
            instances.clear();

            if (entry != nullptr)
                entry->deinit();

            module.reset();

            for (const auto& v : host.violations())
                ADD_FAILURE() << v;
        }

        Instance& makeInstance()
        {
            instances.push_back (std::make_unique<Instance> (*entry, host));
            auto& i = *instances.back();
            EXPECT_NE (i.plugin, nullptr);
            // The first main-thread callback attaches the plug-in's loop to ours.
            host.pump (i.plugin, 30);
            return i;
        }

        bool activate (Instance& i, uint32_t maxFrames = 512)
        {
            return i.plugin->activate (i.plugin, 48000.0, 1, maxFrames) && i.plugin->startProcessing (i.plugin);
        }

        double valueOf (Instance& i, HostAbi::Id id)
        {
            double v = -1.0;
            EXPECT_TRUE (i.params->getValue (i.plugin, id, &v)) << id;
            return v;
        }

        Host host;
        std::unique_ptr<Module> module;
        const HostAbi::PluginEntry* entry = nullptr;
        std::vector<std::unique_ptr<Instance>> instances;
    };

    /** A host whose main loop drives the plug-in's. */
    struct HostKind
    {
        const char* name;
        Options options;
    };

    inline void PrintTo (const HostKind& kind, std::ostream* os)    { *os << kind.name; }
    inline std::string hostKindName (const ::testing::TestParamInfo<HostKind>& info)    { return info.param.name; }

    /** A host that offers timers and descriptors, takes request_callback and never calls on_main_thread, as
        some hosts do. */
    inline Options neverCallsBack()
    {
        Options o;
        o.answersCallbacks = false;
        return o;
    }

    /** The hosts that offer timers and descriptors: one that answers request_callback, and one that never does. */
    inline std::vector<HostKind> hostsWithTimers()
    {
        return { { "AnswersCallbacks", {} }, { "NeverCallsBack", neverCallsBack() } };
    }

    /** A fixture run once for each kind of host. */
    template <typename Fixture = ClapHostTest>
    class ForEachHostKind : public ::testing::WithParamInterface<HostKind>, public Fixture
    {
    protected:
        ForEachHostKind() : Fixture (GetParam().options) {}
    };
} // namespace ClapHost
