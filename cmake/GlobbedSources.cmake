# Source lists are globbed. When a re-glob finds a new header, the moc step of its target must run again, but
# Ninja only re-runs it when a file it saw before changed. So: remember each target's list, and when it changes,
# drop the target's moc timestamp.
function(zantoc_refresh_moc_on_new_files target sources)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
    set(old "")
    if(EXISTS "${list_file}")
        file(READ "${list_file}" old)
    endif()
    if(NOT old STREQUAL "${sources}")
        file(WRITE "${list_file}" "${sources}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()
