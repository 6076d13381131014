// What every classroom page needs: the API with the session's token on every
// change, and times in the reader's words.
var classroom = {
  csrf: null,
  me: null,
  async api(method, path, body) {
    const headers = {};
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (method !== "GET" && classroom.csrf) headers["X-CSRF-Token"] = classroom.csrf;
    const r = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body),
                                  credentials: "same-origin" });
    let answer;
    try { answer = await r.json(); } catch (e) { answer = { error: "the server's answer was not understood" }; }
    if (!r.ok) throw Object.assign(new Error(answer.error || ("refused: " + r.status)), { status: r.status });
    return answer;
  },
  // Who is signed in; a page of the wrong role goes to the right one.
  async start(role) {
    try {
      classroom.me = await classroom.api("GET", "/api/me");
    } catch (e) {
      document.body.textContent = "Not signed in: open your sign-in address.";
      throw e;
    }
    classroom.csrf = classroom.me.csrf;
    if (classroom.me.role !== role) location.replace("/" + classroom.me.role);
    document.getElementById("who").textContent = classroom.me.name;
    classroom.sign_out_button();
    return classroom.me;
  },
  // The header's Sign out: the session ends on the server, and the page says so.
  sign_out_button() {
    const b = document.getElementById("signout");
    if (!b) return;
    b.onclick = async () => {
      b.disabled = true;
      try {
        if (classroom.before_sign_out) await classroom.before_sign_out();  // the page's unsaved text
        await classroom.api("POST", "/api/signout", {});
        location.replace("/signed-out");
      } catch (e) {
        b.disabled = false;
        alert("Not signed out: " + e.message);
      }
    };
  },
  // A tab list's keys, as screen readers expect them: the k-th of count tabs goes to another by
  // the arrows (round), Home and End; go(i) opens the i-th.
  tab_keys(k, count, go) {
    return (ev) => {
      const to = { ArrowRight: k + 1, ArrowLeft: k - 1, Home: 0, End: count - 1 }[ev.key];
      if (to === undefined) return;
      ev.preventDefault();
      go((to + count) % count);
    };
  },
  when(ms) { return ms ? new Date(ms).toLocaleString() : "—"; },
  // Runs a source (and the project's other sources, [{name, text}]); tells progress through
  // say(text); gives the finished run.
  async run(source, exercise, say, files) {
    const body = { source, files: files || [] };
    if (exercise) body.exercise = exercise;
    let s = await classroom.api("POST", "/api/run", body);
    while (s.state !== "done") {
      say(s.state === "queued" ? "Waiting: place " + s.position + " in the queue" : "Compiling…");
      // Asked often when it is next or compiling, which takes a second or two; less often further back.
      await new Promise((r) => setTimeout(r, s.state === "queued" && s.position > 1 ? 500 : 100));
      s = await classroom.api("GET", "/api/run/" + s.job);
    }
    return s;
  },
  // A run's compiler messages in a panel: its first error in plain words on top ("Line 13: ..."),
  // announced, and every message folded below it. The panel's parts are made once, so that the
  // line on top is a live region already there when its words change. Text only, never HTML.
  showMessages(panel, run) {
    if (!panel.querySelector(".first-error")) {
      panel.replaceChildren();
      const first = document.createElement("p");
      first.className = "first-error";
      first.setAttribute("role", "status");
      const all = document.createElement("details");
      all.append(document.createElement("summary"), document.createElement("pre"));
      panel.append(first, all);
    }
    panel.hidden = false;
    const first = panel.querySelector(".first-error"), all = panel.querySelector("details");
    const diagnostics = run.diagnostics || [];
    const error = diagnostics.find((d) => d.severity === "error" || d.severity === "fatal error");
    const warning = diagnostics.find((d) => d.severity === "warning");
    if (error) first.textContent = "Line " + error.line + ": " + error.text;
    else if (!run.compiled && run.words) first.textContent = run.words[0].toUpperCase() + run.words.slice(1);
    else if (warning) first.textContent = "Line " + warning.line + ": warning: " + warning.text;
    else first.textContent = "";
    const counted = diagnostics.filter((d) => d.severity !== "note").length;
    all.querySelector("summary").textContent = "All messages" + (counted ? " (" + counted + ")" : "");
    all.querySelector("pre").textContent = run.messages || "";
    all.hidden = !run.messages;
    all.open = false;
    panel.classList.toggle("shown", Boolean(first.textContent || run.messages));
  },
  // The program runs in an iframe without the page's origin: its script reaches neither the session nor the editor.
  // files ({name: hash}) are what its page fetches into the program's folder before main starts.
  show(frame, run, files) {
    frame.src = !run.compiled ? "about:blank"
      : run.page + (files && Object.keys(files).length ? "#files=" + encodeURIComponent(JSON.stringify(files)) : "");
  },

  // A project's files, as the server checks them (project.hpp); the same words, so that a name is
  // refused alike before it is sent and after.
  limits: { file_bytes: 8 << 20, project_bytes: 32 << 20, project_files: 64, file_name: 255 },
  is_source: (name) => /\.(cpp|hpp|h)$/.test(name),
  is_picture: (name) => /\.(png|jpe?g|gif|bmp|webp)$/i.test(name),
  name_problem(name) {
    if (!name) return "a file needs a name";
    if (new TextEncoder().encode(name).length > classroom.limits.file_name) return "a file's name is longer than 255 bytes";
    if (/[\u0000-\u001f\u007f]/.test(name)) return "a file's name has a control character in it";
    if (name.includes("\\")) return "a file's name has a backslash in it: folders are parted by /";
    if (name[0] === "/") return "a file's name is a path from the root: it must be relative, as apple.png";
    for (const part of name.split("/")) {
      if (!part) return "a file's name has an empty folder in it";
      if (part === "." || part === "..") return "a file's name may not have . or .. in it";
    }
    return "";
  },
  size_words(n) {
    return n < 1024 ? n + " bytes" : n < 1 << 20 ? (n / 1024).toFixed(1) + " KiB" : (n / (1 << 20)).toFixed(1) + " MiB";
  },
  // A file's bytes as base64, as the API takes new bytes.
  base64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
      reader.onerror = () => reject(new Error("could not read " + file.name));
      reader.readAsDataURL(file);
    });
  },
  // Files dropped anywhere on the page go to add(files); the page does not open them itself.
  take_drops(add) {
    const has_files = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files");
    // Taken before the editor sees them, which would put a file's bytes into the text.
    document.addEventListener("dragover", (e) => { if (has_files(e)) { e.preventDefault(); e.dataTransfer.dropEffect = "copy"; } }, true);
    document.addEventListener("drop", (e) => {
      if (!has_files(e)) return;
      e.preventDefault();
      e.stopPropagation();
      add(Array.from(e.dataTransfer.files));
    }, true);
  },
};
// The messages panels' parts are there from the start: a live region announces only changes.
document.querySelectorAll(".messages").forEach((panel) => classroom.showMessages(panel, {}));
