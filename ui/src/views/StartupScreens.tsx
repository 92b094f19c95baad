// The two screens shown before the workspace is ready.

import { useWorkspaceStore } from "../workspaceStore";

export function LoadingScreen() {
  return (
    <main className="startup" aria-busy="true">
      <section className="startup-card">
        <span className="eyebrow">Quillnest</span>
        <h1>Preparing your local workspace</h1>
        <p>Opening SQLite, checking migrations, and preparing a blank local draft.</p>
        <div className="startup-progress" aria-hidden="true">
          <span />
        </div>
      </section>
    </main>
  );
}

export function ErrorScreen() {
  const bootstrapError = useWorkspaceStore((state) => state.bootstrapError);
  const retryBootstrap = useWorkspaceStore((state) => state.retryBootstrap);
  return (
    <main className="startup">
      <section className="startup-card startup-card-error" role="alert">
        <span className="eyebrow eyebrow-error">Database Error</span>
        <h1>Quillnest could not start locally</h1>
        <pre className="startup-error">{bootstrapError || "An unknown database error occurred."}</pre>
        <p>The app will not fall back to in-memory notes. Fix the local database issue and retry.</p>
        <button type="button" className="button button-primary" onClick={() => void retryBootstrap()}>
          Retry startup
        </button>
      </section>
    </main>
  );
}
