# kavelo-next: the same launcher built as the following patch release (the version one patch
# higher, the same update key), so that a self-update can be shown and tested with a real newer
# build: `scripts/run --offer-update` and the end-to-end tests serve it, signed, as the update.
# Built only when asked for.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(KAVELO_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}
    CACHE INTERNAL "The version of kavelo-next")
kavelo_identity_library(kavelo_next_identity ${KAVELO_NEXT_VERSION} OBJECT)

get_target_property(launcher_sources kavelo SOURCES)
get_target_property(launcher_dir kavelo SOURCE_DIR)
list(TRANSFORM launcher_sources PREPEND ${launcher_dir}/ REGEX "^[^/]")
get_target_property(launcher_libraries kavelo LINK_LIBRARIES)
# Its own identity object comes first, so the linker never takes the library's copy.
add_executable(kavelo-next EXCLUDE_FROM_ALL $<TARGET_OBJECTS:kavelo_next_identity>
                                            ${launcher_sources})
target_link_libraries(kavelo-next PRIVATE ${launcher_libraries})
target_compile_definitions(kavelo-next PRIVATE $<TARGET_PROPERTY:kavelo,COMPILE_DEFINITIONS>)
kavelo_keep_symbols_private(kavelo-next)
