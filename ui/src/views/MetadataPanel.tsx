// The right column: how the organization engine filed, tagged and titled the active note, with
// the engine's own confidences and reasons, read from the note's last stored version.

import type { ReactNode } from "react";
import { metadataView, type Chip } from "../metadata";
import { isDraftId } from "../tabs";
import { useWorkspaceStore } from "../workspaceStore";

export interface MetadataPanelProps {
  onCollapse(): void;
}

export function MetadataPanel({ onCollapse }: MetadataPanelProps) {
  const activeNote = useWorkspaceStore((state) => state.activeNote);
  const isDraft = useWorkspaceStore((state) => isDraftId(state.activeNoteId));
  const selectNote = useWorkspaceStore((state) => state.selectNote);
  const view = metadataView(activeNote, isDraft);
  const heading =
    view.kind === "draft" ? "Draft details" : view.kind === "note" ? "Classification details" : null;

  return (
    <div className="metadata-panel">
      <header className="metadata-header">
        <div className="metadata-heading">
          <span className="eyebrow">Metadata</span>
          {heading && <h2>{heading}</h2>}
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="Hide metadata"
          title="Hide metadata"
          onClick={onCollapse}
        >
          &gt;
        </button>
      </header>
      <div className="metadata-body">
        {view.kind === "empty" && <p className="metadata-text">Select a note to inspect metadata.</p>}
        {view.kind === "draft" && (
          <>
            <Section title="Primary Collection">
              <Badges>
                <span className="meta-badge">Draft</span>
              </Badges>
              <p className="metadata-text">
                Smart organization starts after the draft is saved as a real note.
              </p>
            </Section>
            <Section title="Tags">
              <p className="metadata-text">Tags appear after the first real save.</p>
            </Section>
            <Section title="Title Signal">
              <p className="metadata-text">
                Auto-title heuristics only run once the draft has meaningful content.
              </p>
            </Section>
            <Section title="Also Fits">
              <p className="metadata-text">
                Related collections show up after Quillnest sees enough signal in the saved note.
              </p>
            </Section>
          </>
        )}
        {view.kind === "note" && (
          <>
            {view.conflictOf && (
              <Section title="Kept From a Conflict">
                <p className="metadata-text" data-field="conflict">
                  This note keeps the other side of a conflict: “{view.conflictOf.title}” was changed in two
                  places before they could meet.
                </p>
                {view.conflictOf.live ? (
                  <button
                    type="button"
                    className="metadata-link"
                    onClick={() => void selectNote(view.conflictOf!.id)}
                  >
                    Open “{view.conflictOf.title}”
                  </button>
                ) : (
                  <p className="metadata-text">“{view.conflictOf.title}” is in Recently deleted.</p>
                )}
              </Section>
            )}
            <Section title="Primary Collection">
              <Badges>
                <span className="meta-badge meta-badge-strong" data-field="collection">
                  {view.collection}
                </span>
                <span className="meta-badge" data-field="confidence">
                  {view.collectionConfidence}
                </span>
              </Badges>
              {view.collectionReason && (
                <p className="metadata-text" data-field="reason">
                  {view.collectionReason}
                </p>
              )}
            </Section>
            <Section title="Tags">
              {view.tags.length > 0 ? (
                <Chips chips={view.tags} />
              ) : (
                <p className="metadata-text">No tag crossed the confidence threshold yet.</p>
              )}
              {view.tagReason && <p className="metadata-text">{view.tagReason}</p>}
            </Section>
            <Section title="Title Signal">
              <Badges>
                <span className="meta-badge">{view.titleSignal}</span>
                {view.titleConfidence !== null && <span className="meta-badge">{view.titleConfidence}</span>}
              </Badges>
              <p className="metadata-text">{view.titleExplanation}</p>
            </Section>
            <Section title="Also Fits">
              {view.alsoFits.length > 0 ? (
                <>
                  <Chips chips={view.alsoFits} />
                  {view.alsoFitsReason && <p className="metadata-text">{view.alsoFitsReason}</p>}
                </>
              ) : (
                <p className="metadata-text">No alternate collection crossed the visibility threshold yet.</p>
              )}
            </Section>
          </>
        )}
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="metadata-section" aria-label={title}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function Badges({ children }: { children: ReactNode }) {
  return <div className="meta-badges">{children}</div>;
}

function Chips({ chips }: { chips: Chip[] }) {
  return (
    <ul className="meta-chips">
      {chips.map((chip) => (
        <li key={chip.key} className="meta-chip">
          <span className="meta-chip-label">{chip.label}</span>
          <span className="meta-chip-value">{chip.confidence}</span>
        </li>
      ))}
    </ul>
  );
}
