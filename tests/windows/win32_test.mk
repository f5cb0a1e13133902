# The Windows test program: one object per source, so that make -j compiles them side by side and
# a second run rebuilds only what changed. Usage: make -f win32_test.mk ROOT=<source root> OUT=<folder>
CXX ?= x86_64-w64-mingw32-g++
CXXFLAGS := -std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -municode \
  -I$(ROOT) -I$(ROOT)/tests/windows
LIBS := -luser32 -ladvapi32 -liphlpapi -lshell32 -lole32 -luuid -lws2_32

SOURCES := $(wildcard $(ROOT)/platform/win32/*.cpp $(ROOT)/tests/windows/*.cpp)
OBJECTS := $(patsubst $(ROOT)/%.cpp,$(OUT)/obj/%.o,$(SOURCES))

$(OUT)/platform_win32_test.exe: $(OBJECTS)
	$(CXX) -municode -static $(OBJECTS) -o $@ $(LIBS)

$(OUT)/obj/%.o: $(ROOT)/%.cpp $(ROOT)/tests/windows/win32_test.mk
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) -MMD -MP -c $< -o $@

-include $(OBJECTS:.o=.d)
