#pragma once

#include "LocalService.h"

#include <gtest/gtest.h>

#include <memory>

namespace yelt::test
{

/** A suite whose tests share one local service: started once for the suite (a start takes a while)
    and reset before each test. A SetUp of its own calls this one first and stops on its failure.
*/
class LocalServiceSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<LocalService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (service->isRunning()) << "the local service did not start";
        service->reset();
    }

    static inline std::unique_ptr<LocalService> service;
};

} // namespace yelt::test
