# Unity builds: a few of a folder's units compiled as one. Most of a unit's cost is the headers every unit reads
# (Asio's coroutines, nlohmann's JSON, spdlog) and the templates they instantiate, paid once per unit: compiled
# together, small units pay it once. Each group is listed by hand and kept to what compiles in well under 30
# CPU-seconds (bench/build_cost.sh prints each unit's figure); a source in no group is compiled alone, as is one
# with its own definitions (CMake leaves those out of any group). Merged sources share one translation unit, so two
# files of a group cannot both define the same internal name (an anonymous namespace's helper or type): a clash
# stops the build, and the names are made distinct in the sources.
#
# -DPELKO_UNITY_BUILD=OFF compiles every source alone: an edit then recompiles its own file only, which suits a
# developer's edit-compile loop; a fresh build (the run and test commands) costs about half as much with it on.
option(PELKO_UNITY_BUILD "Compile each folder's small units together in a few larger ones" ON)

# pelko_unity_groups(<target> <folder> "<file> <file>..." ...): each quoted argument is one group, its files named
# without the .cpp, relative to the folder (itself relative to the project's root: src/support, tests/commands).
function(pelko_unity_groups target folder)
  if(NOT PELKO_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes a source included by a group for a header, and reports each class there (a coroutine's frame among
  # them) that holds a type of the source's anonymous namespace: harmless here, where every source is included once.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  string(REGEX REPLACE "^src/" "" prefix "${folder}")
  string(REPLACE "/" "_" prefix "${prefix}")
  set(index 0)
  foreach(group IN LISTS ARGN)
    math(EXPR index "${index} + 1")
    separate_arguments(files UNIX_COMMAND "${group}")
    foreach(file IN LISTS files)
      set(path ${CMAKE_SOURCE_DIR}/${folder}/${file}.cpp)
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "pelko_unity_groups(${target}): ${folder}/${file}.cpp does not exist; mend its group")
      endif()
      set_source_files_properties(${path} PROPERTIES UNITY_GROUP ${prefix}_${index})
    endforeach()
  endforeach()
endfunction()

# The groups, lowest layer first. Left alone: units near 20 CPU-s or more on their own whose headers a group would
# not share (the websocket's five, noise/channel, seller/session and seller/loop, workspace/session_runtime, ...),
# and those with their own definitions (support/json_fast, config/app_config, and the test build's hooks in
# commands/updater, app/test_dialogs and desktop/automation, kept out in every build so that the two builds' groups
# are the same). In the upper layers a group of heavy units can still cost less than one of them alone (commands'
# thirteen sources 39 CPU-s together against 110 one by one, at load 19): they are grouped up to ~25 CPU-s quiet
# (bench/README.md has the figures).
pelko_unity_groups(pelko_support src/support "json encoding unicode lines substring ids log")
pelko_unity_groups(pelko_runtime src/runtime "async_mutex runtime parked")
# The platform's GLib and libsecret users are grouped apart: a program that links the platform layer for its files
# alone (the agent's grep driver) then pulls no unit that needs those libraries, and loads none of them at start.
pelko_unity_groups(pelko_platform src/platform
  "sleep_inhibitor_linux file_manager_linux browser_linux credentials_linux"
  "run_blocking_linux local_socket_linux single_instance_linux private_dir_linux instance_lock_linux
   read_buffer_linux data_dir_linux"
  "private_file_linux app_data_dir file_io_linux beneath_linux replace_process_linux file_stamp_linux system_linux
   this_process_linux")
pelko_unity_groups(pelko_walk src/walk "walker glob ignore_rules worker_pool")
pelko_unity_groups(pelko_files src/files "text_codec path_guard confine whole_file")
pelko_unity_groups(pelko_lib src/lib "command app_handle")
pelko_unity_groups(pelko_cli src/cli "process prompt" "detection events")
pelko_unity_groups(pelko_noise src/noise "descriptor messages framing handshake primitives")
pelko_unity_groups(pelko_api src/api "device records base_url ticket_source device_keys credentials error http_curl")
pelko_unity_groups(pelko_git src/git "runner failures" "operations changes")
pelko_unity_groups(pelko_journal src/journal "journal prompt_text time" "handoff history")
pelko_unity_groups(pelko_bridge src/bridge "server catalogue entry")
pelko_unity_groups(pelko_gateway src/gateway "task dispatch handle address")
pelko_unity_groups(pelko_project src/project "search files skills skill_meta")
pelko_unity_groups(pelko_updater src/updater "feed updater semver install minisign http")
pelko_unity_groups(pelko_workspace src/workspace
  "checkpoint checkpoint_ops checkpoint_session checkpoint_git turn_checkpoint"
  "tools/read_tools tools/write_tools" "session approvals policy")
pelko_unity_groups(pelko_seller src/seller "resources events sessions_dir agent tickets session_start")
pelko_unity_groups(pelko_commands src/commands
  "account project terminal git history policy keep_awake buyer checkpoints"
  "device handoff seller sync_machine")
pelko_unity_groups(pelko_app src/app "shell core keep_awake registry command_table startup")
if(TARGET pelko)
  pelko_unity_groups(pelko src/desktop "framework_services navigation refusal scheme" "window tray" "bridge downloads delivery")
endif()
