// The node suites see the test run's environment (GENV_NO_SKIP among it), as
// the desktop's do; emscripten otherwise gives a program a made-up one.
Module['preRun'] = (Module['preRun'] || []).concat(function () { Object.assign(ENV, process.env); });
