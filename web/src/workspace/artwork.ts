// The artwork cards of a record: the rider's photo, the team's logo and jerseys.
import { errorText } from "../api/bridge";
import { get_workspace_artwork } from "../api/commands";
import type { WorkspaceRecord } from "../api/types";
import { artworkImage, el, setShown } from "../shell/dom";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { artworkCards, expectedArtworkCards, missingArtworkCard, type ArtworkCardView } from "./rules";
import { workspace } from "./state";

/** A card takes its item's id as a style only when the id is a plain word. */
const STYLE_ID = /^[A-Za-z0-9_-]+$/;

function card(view: ArtworkCardView): HTMLElement {
  const node = el(
    view.opensSettings ? "button" : "div",
    { className: "artwork-card" + (view.fallback ? " is-fallback" : ""), title: view.tooltip },
    [
      el("span", { className: "artwork-frame" }, [artworkImage(view.image, view.title)]),
      el("span", { className: "artwork-text" }, [
        el("strong", { className: "artwork-title", text: view.title }),
        el("span", { className: "artwork-line", text: view.line }),
      ]),
    ],
  );
  if (STYLE_ID.test(view.id)) node.classList.add("is-" + view.id);
  node.dataset.artwork = view.id;
  if (node instanceof HTMLButtonElement) {
    node.type = "button";
    node.addEventListener("click", () => screens().assetManager.openArtworkSettings());
  }
  return node;
}

/** Voids the artwork request in flight and empties the cards. */
export function clearArtwork(): void {
  workspace.artworkRequest++;
  const { entityArtwork } = els();
  entityArtwork.replaceChildren();
  setShown(entityArtwork, false);
}

/** Starts drawing the record's artwork; the answer is applied only while it still fits what is shown. */
export async function drawArtwork(record: WorkspaceRecord): Promise<void> {
  const number = ++workspace.artworkRequest;
  const { entityArtwork } = els();
  const expected = expectedArtworkCards(record.workspaceId);
  if (expected === 0) {
    entityArtwork.replaceChildren();
    setShown(entityArtwork, false);
    return;
  }
  entityArtwork.replaceChildren(
    ...Array.from({ length: expected }, () => el("div", { className: "artwork-card is-loading" }, [el("span", { className: "artwork-frame" })])),
  );
  setShown(entityArtwork, true);
  try {
    const answer = await get_workspace_artwork(record.workspaceId, record.rowIndex);
    if (
      number !== workspace.artworkRequest ||
      state.workspaceRecord?.rowIndex !== answer.rowIndex ||
      state.activeWorkspace?.id !== answer.workspaceId
    ) {
      return;
    }
    entityArtwork.replaceChildren(...artworkCards(answer.items).map(card));
    setShown(entityArtwork, answer.items.length > 0);
  } catch (error) {
    if (number !== workspace.artworkRequest) return;
    entityArtwork.replaceChildren(card(missingArtworkCard(errorText(error))));
    setShown(entityArtwork, true);
  }
}

/** Draws the current record's artwork again (after the artwork folders or the game's assets changed). */
export function redrawArtwork(): void {
  const record = state.workspaceRecord;
  if (record !== null && state.activeWorkspace !== null) void drawArtwork(record);
}
