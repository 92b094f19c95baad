// The pinned tabs and the preview tab, with drag-to-reorder and the "+" buttons.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useWorkspaceStore } from "../workspaceStore";
import { dragStarted, dropTarget, type DropTarget } from "./tabDrag";
import { inlineNewButtonFits, revealScrollLeft, wheelScrollDelta, type ScrollerBox } from "./tabGeometry";
import { tabLabel, visibleTabIds } from "./viewText";

function scrollerBox(scroller: HTMLElement): ScrollerBox {
  return {
    rectLeft: scroller.getBoundingClientRect().left,
    clientLeft: scroller.clientLeft,
    scrollLeft: scroller.scrollLeft,
    clientWidth: scroller.clientWidth,
  };
}

interface PendingDrag {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
}

export function TabStrip() {
  const { openNoteIds, previewNoteId, notes, activeNoteId, draftTitle, dirty } = useWorkspaceStore(
    useShallow((state) => ({
      openNoteIds: state.openNoteIds,
      previewNoteId: state.previewNoteId,
      notes: state.notes,
      activeNoteId: state.activeNoteId,
      draftTitle: state.draftTitle,
      dirty: state.dirty,
    })),
  );
  const actions = useWorkspaceStore(
    useShallow((state) => ({
      selectNote: state.selectNote,
      previewNote: state.previewNote,
      promotePreviewTab: state.promotePreviewTab,
      closeNoteTab: state.closeNoteTab,
      reorderOpenTabs: state.reorderOpenTabs,
      createNote: state.createNote,
    })),
  );

  const scrollerRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLDivElement>());
  const dragRef = useRef<PendingDrag | null>(null);
  const targetRef = useRef<DropTarget | null>(null);
  const suppressClickRef = useRef(false);
  const [dragState, setDragState] = useState<{ id: string; target: DropTarget | null } | null>(null);
  const [showInlineNew, setShowInlineNew] = useState(false);

  const tabIds = visibleTabIds({ openNoteIds, previewNoteId });
  const labelState = { notes, activeNoteId, draftTitle, dirty };

  // Keep the active tab in view, with a margin on each side.
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const tab = activeNoteId ? tabRefs.current.get(activeNoteId) : undefined;
    if (!scroller || !tab) return;
    const box = scrollerBox(scroller);
    const next = revealScrollLeft(tab.getBoundingClientRect(), box);
    if (next !== box.scrollLeft) scroller.scrollLeft = next;
  }, [activeNoteId, tabIds.length]);

  // The "+" after the last tab appears only while there is room for it.
  const measureSpace = useCallback(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const tabs = scroller.querySelectorAll<HTMLElement>(".tab");
    const last = tabs[tabs.length - 1];
    const paddingRight = parseFloat(getComputedStyle(scroller).paddingRight) || 0;
    setShowInlineNew(
      inlineNewButtonFits(last ? last.getBoundingClientRect() : null, scrollerBox(scroller), paddingRight),
    );
  }, []);

  useLayoutEffect(() => measureSpace());
  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measureSpace());
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [measureSpace]);

  // Without a scroll bar the wheel scrolls the strip sideways, whichever way it turns.
  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const onWheel = (event: WheelEvent) => {
      const delta = wheelScrollDelta(event);
      if (delta === 0 || scroller.scrollWidth <= scroller.clientWidth) return;
      event.preventDefault();
      scroller.scrollLeft += delta;
    };
    scroller.addEventListener("wheel", onWheel, { passive: false });
    return () => scroller.removeEventListener("wheel", onWheel);
  }, []);

  const endDrag = useCallback(() => {
    dragRef.current = null;
    targetRef.current = null;
    setDragState(null);
    document.body.classList.remove("is-dragging-tab");
  }, []);

  useEffect(() => {
    const onMove = (event: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag || event.pointerId !== drag.pointerId) return;
      if (!drag.dragging) {
        if (!dragStarted(event.clientX - drag.startX, event.clientY - drag.startY)) return;
        drag.dragging = true;
        document.body.classList.add("is-dragging-tab");
      }
      const others = useWorkspaceStore
        .getState()
        .openNoteIds.filter((id) => id !== drag.id)
        .map((id) => {
          const element = tabRefs.current.get(id);
          const rect = element?.getBoundingClientRect();
          return rect ? { id, left: rect.left, right: rect.right } : null;
        })
        .filter((box) => box !== null);
      targetRef.current = dropTarget(event.clientX, others);
      setDragState({ id: drag.id, target: targetRef.current });
    };
    const onUp = (event: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag || event.pointerId !== drag.pointerId) return;
      if (drag.dragging) {
        suppressClickRef.current = true;
        const target = targetRef.current;
        if (target) actions.reorderOpenTabs(drag.id, target.id, target.placement);
      }
      endDrag();
    };
    const onCancel = (event: PointerEvent) => {
      if (dragRef.current && event.pointerId === dragRef.current.pointerId) endDrag();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [actions, endDrag]);

  const dropTargetSide = (id: string) =>
    dragState?.target?.id === id ? `tab-drop-${dragState.target.placement}` : "";

  return (
    <nav className="tab-strip" aria-label="Open notes">
      <div className="tab-scroller" ref={scrollerRef} role="tablist">
        {tabIds.map((id) => {
          const isPreview = id === previewNoteId && !openNoteIds.includes(id);
          const isActive = id === activeNoteId;
          const classes = [
            "tab",
            isActive ? "tab-active" : "",
            isPreview ? "tab-preview" : "",
            dragState?.id === id ? "tab-dragged" : "",
            dropTargetSide(id),
          ].filter(Boolean);
          return (
            <div
              key={id}
              ref={(element) => {
                if (element) tabRefs.current.set(id, element);
                else tabRefs.current.delete(id);
              }}
              className={classes.join(" ")}
              role="tab"
              aria-selected={isActive}
              tabIndex={isActive ? 0 : -1}
              title={tabLabel(id, { ...labelState, dirty: false })}
              onPointerDown={(event) => {
                suppressClickRef.current = false;
                if (isPreview || event.button !== 0) return;
                if ((event.target as HTMLElement).closest(".tab-close")) return;
                dragRef.current = {
                  id,
                  pointerId: event.pointerId,
                  startX: event.clientX,
                  startY: event.clientY,
                  dragging: false,
                };
              }}
              onClick={() => {
                if (suppressClickRef.current) {
                  suppressClickRef.current = false;
                  return;
                }
                if (isPreview) void actions.previewNote(id);
                else void actions.selectNote(id);
              }}
              onDoubleClick={() => {
                if (isPreview) actions.promotePreviewTab();
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  if (isPreview) void actions.previewNote(id);
                  else void actions.selectNote(id);
                }
              }}
            >
              <span className="tab-label">{tabLabel(id, labelState)}</span>
              <button
                type="button"
                className="tab-close"
                aria-label="Close tab"
                tabIndex={-1}
                onPointerDown={(event) => event.stopPropagation()}
                onClick={(event) => {
                  event.stopPropagation();
                  void actions.closeNoteTab(id);
                }}
              >
                x
              </button>
            </div>
          );
        })}
        {showInlineNew && (
          <button
            type="button"
            className="tab-new tab-new-inline"
            title="New note"
            aria-label="New note"
            onClick={() => void actions.createNote()}
          >
            +
          </button>
        )}
      </div>
      <button
        type="button"
        className="tab-new"
        title="New note"
        aria-label="New note"
        onClick={() => void actions.createNote()}
      >
        +
      </button>
    </nav>
  );
}
