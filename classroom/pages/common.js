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
    if (!r.ok) throw new Error(answer.error || ("refused: " + r.status));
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
  when(ms) { return ms ? new Date(ms).toLocaleString() : "—"; },
  // Runs a source; tells progress through say(text); gives the finished run.
  async run(source, exercise, say) {
    let s = await classroom.api("POST", "/api/run", exercise ? { source, exercise } : { source });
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
  show(frame, run) {
    frame.src = run.compiled ? run.page : "about:blank";
  },
};
// The messages panels' parts are there from the start: a live region announces only changes.
document.querySelectorAll(".messages").forEach((panel) => classroom.showMessages(panel, {}));
