# Fails the build with the fix when web/node_modules was not installed from the current lock
# (scripts/install-deps records the lock's SHA-256 after npm ci), and marks the check done.
file(SHA256 ${WEB}/package-lock.json wanted)
set(recorded "")
if(EXISTS ${WEB}/node_modules/.quillstow-lock.sha256)
  file(STRINGS ${WEB}/node_modules/.quillstow-lock.sha256 recorded LIMIT_COUNT 1)
endif()
if(NOT recorded STREQUAL wanted)
  message(FATAL_ERROR "web/node_modules is missing or was installed from another package-lock.json: run scripts/install-deps")
endif()
file(TOUCH ${STAMP})
