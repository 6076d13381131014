// The page's side of genv on the web: DOM keys and mouse become SDL 1.2
// events in genv's queue (read by genv/web/events.cpp), and a BMP or PNG file
// the program writes is offered as a download.
Module['genvEvents'] = [];

// DOM key names of SDL 1.2's special keys, by their SDL 1.2 key symbol.
var genvSpecial = {
  Backspace: 8, Tab: 9, Enter: 13, Escape: 27, Delete: 127,
  ArrowUp: 273, ArrowDown: 274, ArrowRight: 275, ArrowLeft: 276, Insert: 277,
  Home: 278, End: 279, PageUp: 280, PageDown: 281,
  NumLock: 300, CapsLock: 301, ScrollLock: 302,
  ShiftRight: 303, ShiftLeft: 304, ControlRight: 305, ControlLeft: 306,
  AltRight: 307, AltLeft: 308, MetaLeft: 311, MetaRight: 312, ContextMenu: 319,
};
// In a function of its own: a page's script may have a variable f of its own.
(function () { for (var f = 1; f <= 15; ++f) genvSpecial['F' + f] = 281 + f; })();
// Characters that the keys above type, as SDL 1.2 reports them.
var genvTyped = { 8: 8, 9: 9, 13: 13, 27: 27, 127: 127 };
// The unshifted characters of the US keyboard's punctuation keys, by place: the
// SDL key symbol of a key pressed with Shift.
var genvUnshifted = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`', Space: ' ',
};

Module['genvListen'] = function () {
  if (typeof document === 'undefined') return;
  var q = Module['genvEvents'];
  var canvas = Module['canvas'];
  // A number for each key's place (e.code), as a scancode: a key SDL has no symbol
  // for is known by it when it is released, which carries no character.
  var places = {}, placeCount = 0;
  function place(code) {
    if (!(code in places)) places[code] = placeCount < 255 ? ++placeCount : 0;
    return places[code];
  }
  // Escape and then Tab leaves the program's keys to the browser's moving of focus (a
  // keyboard user's way out of the canvas); so do keys on the page's own buttons and
  // every key once the program has ended.
  var escaped = false;
  function key(down, e) {
    if (Module['genvEnded'] || e.target instanceof HTMLButtonElement) return;
    if (e.key === 'Tab' && escaped) return;
    if (down && !/^(Shift|Control|Alt|Meta)$/.test(e.key)) escaped = e.key === 'Escape';
    // SDL 1.2 repeats no key unless asked to, and genv never asks.
    if (e.repeat) { e.preventDefault(); return; }
    // Modifier keys are told apart by their place (e.code); the rest by what they mean (e.key).
    var sym = genvSpecial[e.code] !== undefined && /Shift|Control|Alt|Meta/.test(e.code) ? genvSpecial[e.code]
            : genvSpecial[e.key];
    var unicode = 0;
    if (sym === undefined) {
      var chars = Array.from(e.key);
      if (chars.length !== 1) return;  // a key that types nothing genv knows
      var c = chars[0];
      unicode = c.codePointAt(0);
      // The symbol is the key's unshifted character: a letter in lower case, a digit
      // or punctuation as the key shows it without Shift.
      var digit = /^Digit(\d)$/.exec(e.code);
      if (digit) c = digit[1];
      else if (e.shiftKey && genvUnshifted[e.code]) c = genvUnshifted[e.code];
      else c = c.toLowerCase();
      sym = c.length === 1 && c.charCodeAt(0) < 128 ? c.charCodeAt(0) : 0;
    } else {
      unicode = genvTyped[sym] || 0;
    }
    // SDL 1.2's modifier bits: Shift 0x1, Ctrl 0x40, Alt 0x100.
    var mod = (e.shiftKey ? 0x1 : 0) | (e.ctrlKey ? 0x40 : 0) | (e.altKey ? 0x100 : 0);
    e.preventDefault();
    q.push([down ? 1 : 2, sym, unicode, mod, place(e.code)]);
  }
  // The pixel the canvas shows under the pointer: scaled, the browser shows in each
  // device pixel the canvas's pixel under that device pixel's middle.
  function at(e) {
    var r = canvas.getBoundingClientRect(), dpr = window.devicePixelRatio || 1;
    var x = Math.floor((Math.floor((e.clientX - r.left) * dpr) + 0.5) * canvas.width / (r.width * dpr));
    var y = Math.floor((Math.floor((e.clientY - r.top) * dpr) + 0.5) * canvas.height / (r.height * dpr));
    return [Math.max(0, Math.min(canvas.width - 1, x)), Math.max(0, Math.min(canvas.height - 1, y))];
  }
  // The buttons pressed on the canvas: while one is held, the program follows the
  // pointer off the canvas (at its nearest edge) and gets the release there, as a
  // desktop window does.
  var held = 0;
  document.addEventListener('keydown', function (e) { key(true, e); });
  document.addEventListener('keyup', function (e) { key(false, e); });
  document.addEventListener('mousemove', function (e) {
    if (e.target !== canvas && !held) return;
    var p = at(e);
    q.push([3, p[0], p[1], 0]);
  });
  canvas.addEventListener('mousedown', function (e) {
    var p = at(e);
    held |= 1 << e.button;
    q.push([4, e.button + 1, p[0], p[1]]);
    e.preventDefault();
  });
  document.addEventListener('mouseup', function (e) {
    if (e.target !== canvas && !(held & 1 << e.button)) return;
    var p = at(e);
    held &= ~(1 << e.button);
    q.push([5, e.button + 1, p[0], p[1]]);
    if (e.target === canvas) e.preventDefault();
  });
  // Keys and buttons let go while the page has no focus are not heard.
  window.addEventListener('blur', function () {
    held = 0;
    q.push([7, 0, 0, 0]);
  });
  canvas.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  // A wheel turn is a press and release of button 4 (up) or 5 (down), as in SDL 1.2.
  canvas.addEventListener('wheel', function (e) {
    var p = at(e), b = e.deltaY < 0 ? 4 : 5;
    q.push([4, b, p[0], p[1]], [5, b, p[0], p[1]]);
    e.preventDefault();
  }, { passive: false });
};

// A main that has slept (-sASYNCIFY) returns into a resumed call whose result
// emscripten drops: the program would then exit 0 whatever main returned. The
// value main returns is handed to exit here, as it is for a main that never slept.
Module['preRun'] = (Module['preRun'] || []).concat(function () {
  var rewind = Asyncify.doRewind;
  Asyncify.doRewind = function (ptr) {
    var resumed = Asyncify.callStackIdToName[HEAP32[ptr + 8 >> 2]];
    var status = rewind(ptr);
    if (resumed === 'main' && !Asyncify.currData) exit(status);
    return status;
  };
});

// save writes the file into the page's memory (in place, or beside it and then
// renamed over it); once it is complete there the browser offers it as a download.
// A program that opens no file (one without genv, say) has no FS in its script at all.
Module['preRun'] = (Module['preRun'] || []).concat(function () {
  if (typeof document === 'undefined' || typeof FS === 'undefined') return;
  function offer(path) {
    var kind = /\.(bmp|png)$/i.exec(path || '');
    if (!kind) return;
    var a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([FS.readFile(path)], { type: 'image/' + kind[1].toLowerCase() }));
    a.download = path.split('/').pop();
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  var close = FS.close, rename = FS.rename;
  FS.close = function (stream) {
    var path = stream.path, written = (stream.flags & 3) !== 0;
    close(stream);
    if (written) offer(path);
  };
  FS.rename = function (from, to) {
    rename(from, to);
    offer(to);
  };
});

// In the classroom the page's address ends with #files= and a JSON object {name: hash}: the
// files the program loads (pictures, sounds, data), each fetched from ../files/<hash> into the
// program's folder under its name before main starts, and DejaVu Sans where a Debian desktop
// has it. A page opened by itself has no such address and is left as it was built. A file that
// cannot be fetched stays missing, so that the program's load fails as it would on a desktop.
Module['preRun'] = (Module['preRun'] || []).concat(function () {
  if (typeof location === 'undefined' || typeof fetch === 'undefined') return;
  var given = /^#(?:.*&)?files=([^&]*)/.exec(location.hash);
  if (!given || typeof FS === 'undefined') return;  // a program that opens no file has no FS
  var files;
  try {
    files = JSON.parse(decodeURIComponent(given[1]));
  } catch (e) {
    console.error('genv: the files in the page\'s address cannot be read: ' + e.message);
    return;
  }
  var wanted = [['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', '../font/DejaVuSans.ttf']];
  var folder = FS.cwd().replace(/\/$/, '');
  for (var name in files)
    if (Object.prototype.hasOwnProperty.call(files, name) && /^[0-9a-f]{64}$/.test(files[name]))
      wanted.push([folder + '/' + name, '../files/' + files[name]]);
  wanted.forEach(function (w) {
    var path = w[0], dependency = 'genv file ' + path;
    addRunDependency(dependency);
    fetch(w[1]).then(function (r) {
      if (!r.ok) throw new Error('the server answered ' + r.status);
      return r.arrayBuffer();
    }).then(function (data) {
      FS.mkdirTree(path.slice(0, path.lastIndexOf('/')) || '/');
      FS.writeFile(path, new Uint8Array(data));
    }).catch(function (e) {
      console.error('genv: ' + path + ' could not be fetched (' + e.message + '): the program will not find it');
    }).then(function () {
      removeRunDependency(dependency);
    });
  });
});

// Sound: a player that takes 16-bit stereo frames from the program's ring (genv/web/audio.cpp).
// Browsers let a page sound only after a key or click: the player starts at the first one.
Module['genvAudioOpen'] = function (ring, frames) {
  if (typeof window === 'undefined' || typeof document === 'undefined') return 0;
  var Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return 0;
  var a = Module['genvAudio'] = { ring: ring >> 1, frames: frames, taken: 0, written: 0, context: null };
  function start() {
    if (a.context) {
      if (a.context.state !== 'running') a.context.resume();
      return;
    }
    try {
      a.context = new Context({ sampleRate: 44100 });
    } catch (e) {
      a.context = new Context();  // plays the frames at its own rate
    }
    var node = a.context.createScriptProcessor(1024, 0, 2);
    node.onaudioprocess = function (e) {
      var left = e.outputBuffer.getChannelData(0), right = e.outputBuffer.getChannelData(1);
      for (var i = 0; i < left.length; ++i) {
        if (a.taken < a.written) {
          var k = a.ring + 2 * (a.taken % a.frames);
          left[i] = HEAP16[k] / 32768;
          right[i] = HEAP16[k + 1] / 32768;
          ++a.taken;
        } else {
          left[i] = right[i] = 0;
        }
      }
    };
    node.connect(a.context.destination);
    a.node = node;
    a.context.resume();
  }
  a.start = start;
  document.addEventListener('keydown', start);
  document.addEventListener('mousedown', start);
  document.addEventListener('touchstart', start);
  return 1;
};
Module['genvAudioTaken'] = function (written) {
  var a = Module['genvAudio'];
  a.written = written;
  return a.context && a.context.state === 'running' ? a.taken : -1;
};
Module['genvAudioClose'] = function () {
  var a = Module['genvAudio'];
  if (!a) return;
  document.removeEventListener('keydown', a.start);
  document.removeEventListener('mousedown', a.start);
  document.removeEventListener('touchstart', a.start);
  if (a.context) a.context.close();
  Module['genvAudio'] = null;
};
