// The update prompt: a card at the bottom right offering the found version, or showing why the last
// install failed. Its region is always present so assistive technology announces the card politely
// when it appears.

import { useUpdateStore } from "../updateStore";

export function UpdatePrompt() {
  const visible = useUpdateStore((state) => state.promptVisible && state.available !== null);
  const version = useUpdateStore((state) => state.available?.version ?? "");
  const failed = useUpdateStore((state) => state.status === "error");
  const error = useUpdateStore((state) => state.error);
  const postpone = useUpdateStore((state) => state.postpone);
  const install = useUpdateStore((state) => state.install);

  return (
    <div className="update-prompt-region" aria-live="polite">
      {visible && (
        <section className="update-prompt" aria-labelledby="update-prompt-title">
          <h2 id="update-prompt-title" className="update-prompt-title">
            {failed ? "A atualização não foi instalada" : `Quillnest ${version} está disponível`}
          </h2>
          <p className="update-prompt-text">
            {failed
              ? error
              : "Antes de instalar, o app guarda uma cópia das suas notas. Ele fecha e abre de novo sozinho."}
          </p>
          <div className="update-prompt-actions">
            <button type="button" className="button" onClick={postpone}>
              Depois
            </button>
            <button type="button" className="button button-primary" onClick={() => void install()}>
              {failed ? "Tentar de novo" : "Reiniciar agora"}
            </button>
          </div>
        </section>
      )}
    </div>
  );
}
