# A room's include root. Sources include "room/file.hpp", so the root that holds a room is
# the repository's, which holds every room. Each room gets a folder of its own in the build
# instead, build/rooms/ROOM, holding one link, ROOM, to the room: a library's root shows its
# own room, and the roots of the libraries it links show theirs, so a library's sources
# cannot compile an include of a room above them. Headers that no library compiles, tests
# and the benchmarks are what scripts/check_includes is for.
function(morvane_room_root target room)
  set(root ${CMAKE_BINARY_DIR}/rooms/${room})
  if(NOT IS_SYMLINK ${root}/${room})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${room} ${root}/${room} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
