# The version of the host's nlohmann/json package, whose headers this build uses.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
