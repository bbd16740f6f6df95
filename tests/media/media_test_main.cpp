// The media tests' main: started again as a DICOM file's decoding child, the program serves
// frames instead of running the tests.
#include <gtest/gtest.h>

#include "dicom_frame_server.h"

int main(int argc, char** argv) {
    vistrel::tools::ServeDicomFramesIfStartedForIt(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
