// The contents of both edition profiles. They share every table, reference and workspace entry for
// entry and differ only in identity and signature, so the shared parts are defined once.
#include "profiles/profile.hpp"

namespace spokewright {

namespace {

// ---- Table descriptors -------------------------------------------------------------------------

constexpr std::string_view kNameLabel[] = {"gene_sz_name"};
// Labels the rows of STA_ tables that carry their stable key in CONSTANT, such as regions,
// divisions and race classes. Label lists name columns of the referenced table, not of the table
// that holds the reference.
constexpr std::string_view kConstantLabel[] = {"CONSTANT"};
constexpr std::string_view kRaceNameLabel[] = {"gene_sz_race_name"};
// A stage has no name column among its descriptors, so references to a stage show its route asset
// instead.
constexpr std::string_view kStageLabel[] = {"gene_sz_variant"};
// The one label made of two columns, and so the one for which the separator field of a reference
// matters.
constexpr std::string_view kCyclistNameLabel[] = {"gene_sz_firstname", "gene_sz_lastname"};
// Used for references to STA_country. That table has no column descriptors, so this column itself
// gets the derived name "Flag".
constexpr std::string_view kFlagLabel[] = {"gene_sz_flag"};
// Past seasons are labelled from DYN_team_history, whose name column is value_sz_name, not the
// gene_sz_name that kNameLabel reads from the current team.
constexpr std::string_view kTeamHistoryLabel[] = {"value_sz_name"};

// Each entry is the raw name, the name shown and a description. The raw name must match the
// database byte for byte; a misspelt one raises no error, and the column falls back to its derived
// name. Entries exist where that name would serve badly: "gene_i_nb_tdf" derives to "Tdf", and
// "limit_i_plain" to "Plain potential" instead of "Flat limit". The list order is the search
// order, and the first match wins.
constexpr ColumnDescriptor kCyclistColumns[] = {
    {"IDcyclist", "Cyclist ID", "Unique identifier of the cyclist"},
    {"gene_sz_firstname", "First name", "Cyclist's first name"},
    {"gene_sz_lastname", "Last name", "Cyclist's last name"},
    {"gene_sz_firstlastname", "Display name", "Short formatted cyclist name"},
    {"fkIDteam", "Team", "Team the cyclist rides for"},
    {"fkIDregion", "Home region", "Region used to determine nationality"},
    {"fkIDcontract", "Contract", "Current contract of the cyclist"},
    {"gene_i_birthdate", "Birth date", "Date stored as YYYYMMDD"},
    {"fkIDrace", "Current race", "Race the cyclist is riding now"},
    {"fkIDlaststage", "Last stage", "Last stage the cyclist rode"},
    {"fkIDcyclist_state", "Roster state", "Current cyclist availability state"},
    {"fkIDtype_rider", "Rider type", "Main riding speciality"},
    {"fkIDcyclist_leader", "Leader", "Cyclist this rider works for"},
    {"gene_sz_photo", "Photo key", "Cyclist portrait asset name"},
    {"gene_i_size", "Height", "Height in centimetres"},
    {"gene_i_weight", "Weight", "Weight in kilograms"},
    {"gene_f_popularity", "Popularity", "Current popularity with the fans"},
    {"gene_f_popularity_max", "Maximum popularity", "Highest popularity the cyclist can reach"},
    {"value_f_potentiel", "Potential", "Overall ability the cyclist can grow to"},
    {"value_f_current_ability", "Overall ability", "Current overall rating"},
    {"charac_i_plain", "Flat", "Current flat-road ability"},
    {"charac_i_mountain", "Mountain", "Current mountain ability"},
    {"charac_i_medium_mountain", "Medium mountain rating", "Current medium-mountain ability"},
    {"charac_i_downhilling", "Downhill", "Current downhill ability"},
    {"charac_i_cobble", "Cobblestones", "Current cobblestone ability"},
    {"charac_i_timetrial", "Time trial", "Current time-trial ability"},
    {"charac_i_prologue", "Prologue", "Current prologue ability"},
    {"charac_i_sprint", "Sprint", "Current sprint ability"},
    {"charac_i_acceleration", "Acceleration", "Current acceleration ability"},
    {"charac_i_endurance", "Endurance", "Current endurance ability"},
    {"charac_i_resistance", "Resistance", "Current resistance ability"},
    {"charac_i_recuperation", "Recovery", "Current recovery ability"},
    {"charac_i_hill", "Hill", "Current hill ability"},
    {"charac_i_baroudeur", "Breakaway", "Current breakaway ability"},
    {"limit_i_plain", "Flat limit", "Maximum flat-road ability"},
    {"limit_i_mountain", "Mountain limit", "Maximum mountain ability"},
    {"limit_i_medium_mountain", "Medium mountain potential", "Maximum medium-mountain ability"},
    {"limit_i_downhilling", "Downhill limit", "Maximum downhill ability"},
    {"limit_i_cobble", "Cobblestones limit", "Maximum cobblestone ability"},
    {"limit_i_timetrial", "Time trial limit", "Maximum time-trial ability"},
    {"limit_i_prologue", "Prologue limit", "Maximum prologue ability"},
    {"limit_i_sprint", "Sprint limit", "Maximum sprint ability"},
    {"limit_i_acceleration", "Acceleration limit", "Maximum acceleration ability"},
    {"limit_i_endurance", "Endurance limit", "Maximum endurance ability"},
    {"limit_i_resistance", "Resistance limit", "Maximum resistance ability"},
    {"limit_i_recuperation", "Recovery limit", "Maximum recovery ability"},
    {"limit_i_hill", "Hill limit", "Maximum hill ability"},
    {"limit_i_baroudeur", "Breakaway limit", "Maximum breakaway ability"},
    {"gene_b_will_retire", "Will retire", "Retires after the current season"},
    {"value_i_yearneopro", "Professional since", "Year the cyclist turned professional"},
    {"gene_i_nb_total_victory", "Career victories", "Number of wins in the cyclist's career"},
    {"gene_i_nb_tdf", "Tour participations", "Number of Tour starts"},
    {"gene_i_nb_giro", "Giro participations", "Number of Giro starts"},
    {"gene_i_nb_vuelta", "Vuelta participations", "Number of Vuelta starts"},
};

// Fields run: column here, target table, key column there, label columns, separator, whether "0"
// means no row. A rider may have no team or leader, but a roster state of "0" is not read as
// "None". The leader points back into DYN_cyclist, so following leaders from rider to rider can
// return to the start. fkIDcontract is absent here; kCyclistLinks reaches the contract instead.
constexpr ReferenceDescriptor kCyclistReferences[] = {
    {"fkIDteam", "DYN_team", "IDteam", kNameLabel, " ", true},
    {"fkIDregion", "STA_region", "IDregion", kConstantLabel, " ", true},
    {"fkIDrace", "STA_race", "IDrace", kRaceNameLabel, " ", true},
    {"fkIDlaststage", "STA_stage", "IDstage", kStageLabel, " ", true},
    {"fkIDcyclist_state", "STA_cyclist_state", "IDcyclist_state", kConstantLabel, " ", false},
    {"fkIDtype_rider", "STA_type_rider", "IDtype_rider", kConstantLabel, " ", true},
    {"fkIDcyclist_leader", "DYN_cyclist", "IDcyclist", kCyclistNameLabel, " ", true},
};

// Both "abbreviation" and "jersey_sz_abbreviation" would derive to "Abbreviation"; the entry
// "Jersey key" keeps them apart. The two are not interchangeable: the logo is looked up by the
// first and the jerseys by the second, as kTeamArtwork shows.
constexpr ColumnDescriptor kTeamColumns[] = {
    {"IDteam", "Team ID", "Unique identifier of the team"},
    {"gene_sz_name", "Team name", "Full team name"},
    {"gene_sz_shortname", "Short name", "Short team name shown in lists"},
    {"abbreviation", "Abbreviation", "Three-letter team abbreviation"},
    {"fkIDcountry", "Country", "Country the team is registered in"},
    {"fkIDdivision", "Division", "Division the team races in"},
    {"fkIDnextdivision", "Next division", "Division the team races in next season"},
    {"fkIDprevdivision", "Previous division", "Division the team raced in last season"},
    {"fkIDrace", "Current race", "Race the team is riding now"},
    {"value_i_budget", "Budget", "Budget for the season"},
    {"jersey_sz_abbreviation", "Jersey key", "Team jersey asset abbreviation"},
    {"gene_b_licensed", "Licensed", "Whether the team uses its licensed name and kit"},
    {"gene_b_selected", "Selected", "Whether the team is active"},
    {"gene_sz_suffixeMail", "Email domain", "Domain used for generated team email"},
    {"gene_sz_manager_general", "General manager", "Name of the team's general manager"},
    {"value_f_current_evaluation", "Current evaluation", "Team rating for this season"},
    {"value_f_prevyear_evaluation", "Previous evaluation", "Team rating of last season"},
    {"value_f_nextyear_evaluation", "Next evaluation", "Expected team rating for next season"},
    {"gene_b_default_picking", "Default selection", "Whether race line-ups are picked automatically"},
    {"value_f_ridertype_importance", "Rider-type importance", "How much rider types count when recruiting"},
    {"fkIDteam_ridertype_distrib", "Rider strategy", "Mix of rider types the team aims for"},
    {"gene_sz_color", "Primary color", "Primary hexadecimal team color"},
    {"gene_sz_secondary_color", "Secondary color", "Secondary hexadecimal team color"},
};

// The three division columns share target, key and label and differ in the last field: a team must
// have a current division, while "0" in the next or previous one shows as "None".
constexpr ReferenceDescriptor kTeamReferences[] = {
    {"fkIDcountry", "STA_country", "IDcountry", kFlagLabel, " ", false},
    {"fkIDdivision", "STA_division", "IDdivision", kConstantLabel, " ", false},
    {"fkIDnextdivision", "STA_division", "IDdivision", kConstantLabel, " ", true},
    {"fkIDprevdivision", "STA_division", "IDdivision", kConstantLabel, " ", true},
    {"fkIDrace", "STA_race", "IDrace", kRaceNameLabel, " ", true},
    {"fkIDteam_ridertype_distrib", "STA_team_ridertype_distrib", "IDteam_ridertype_distrib", kConstantLabel, " ", true},
};

// Covers only the column that the team view edits. The key fkIDteam, which kTeamLinks matches on,
// has no entry and is named "Team" by the fkID rule.
constexpr ColumnDescriptor kPalmaresTeamColumns[] = {
    {"gene_sz_full_name", "Historical name", "Team name used in the record books"},
};

// The CONSTANT entry is found before the fixed name "Constant" is considered, so the column reads
// "Division" here and "Strategy" in the next list. Such entries apply to their own table only.
constexpr ColumnDescriptor kDivisionColumns[] = {
    {"CONSTANT", "Division", "Stable division key"},
    {"value_f_ratioRaceWanted", "Race participation ratio",
     "Share of the calendar that teams of this division want to ride"},
};

// The table's own key is left to the derived rules: "IDteam_ridertype_distrib" comes out as "Team
// rider type distribution ID", since both abbreviations in it are written out.
constexpr ColumnDescriptor kRiderStrategyColumns[] = {
    {"CONSTANT", "Strategy", "Stable strategy key"},
    {"fkIDteam_ridertype_distrib_cat", "Strategy category", "Category the strategy belongs to"},
};

// Strategies point on to a category table. "0" is not accepted as "no category", unlike the team's
// own choice of strategy in kTeamReferences.
constexpr ReferenceDescriptor kRiderStrategyReferences[] = {
    {"fkIDteam_ridertype_distrib_cat", "STA_team_ridertype_distrib_cat", "IDteam_ridertype_distrib_cat", kConstantLabel,
     " ", false},
};

constexpr ColumnDescriptor kContractColumns[] = {
    {"IDcontract_cyclist", "Contract ID", "Unique identifier of the contract"},
    {"fkIDcyclist", "Cyclist", "Cyclist under contract"},
    {"fkIDteam", "Team", "Team holding the contract"},
    {"fkIDprevteam", "Previous team", "Team the cyclist came from"},
    {"finan_i_period_wage", "Wage", "Wage paid per period"},
    {"iYearBegin", "Start year", "First season of the contract"},
    {"iYearEnd", "End year", "Last season of the contract"},
    {"gene_b_active_contract", "Active", "Whether the contract is in force"},
    {"iRole", "Role", "Role of the cyclist in the team"},
    {"gene_i_hierarchy", "Hierarchy", "Rank of the cyclist in the team's pecking order"},
    {"gene_bitfield_group", "Group flags", "Training and race groups as bit flags"},
};

// Two columns lead to DYN_team with the same key and label, one for the holder and one for the
// team before. Both accept "0", for a contract without a team or a rider without an earlier one;
// the cyclist is required.
constexpr ReferenceDescriptor kContractReferences[] = {
    {"fkIDcyclist", "DYN_cyclist", "IDcyclist", kCyclistNameLabel, " ", false},
    {"fkIDteam", "DYN_team", "IDteam", kNameLabel, " ", true},
    {"fkIDprevteam", "DYN_team", "IDteam", kNameLabel, " ", true},
};

// The counts need entries because "nb" is dropped when a name is derived: "value_i_nb_victory"
// would read "Victory", with nothing to say it is a number of wins.
constexpr ColumnDescriptor kCyclistHistoryColumns[] = {
    {"value_i_year", "Season", "Season of this record"},
    {"fkIDteam_history", "Team", "Team the cyclist rode for that season"},
    {"value_i_rank", "Ranking", "Final ranking of that season"},
    {"value_i_nb_stage", "Stages", "Number of stages ridden that season"},
    {"value_i_nb_victory", "Victories", "Number of wins that season"},
    {"value_f_current_ability", "Overall ability", "Overall rating at the end of that season"},
};

// Points at DYN_team_history, not DYN_team, so a season keeps the name the team had then. The
// identifiers belong to another table and must not be matched against IDteam.
constexpr ReferenceDescriptor kCyclistHistoryReferences[] = {
    {"fkIDteam_history", "DYN_team_history", "IDteam_history", kTeamHistoryLabel, " ", true},
};

// The same raw column, fkIDrace, is "Current race" for cyclists and teams and "Target race" here.
// That works because a column is looked up within its table's descriptor, never across tables.
constexpr ColumnDescriptor kCyclistObjectiveColumns[] = {
    {"fkIDrace", "Target race", "Race the cyclist aims to peak for"},
};

// An objective without a race makes no sense, so "0" is not taken for "None", although the
// cyclist's own fkIDrace does allow it.
constexpr ReferenceDescriptor kCyclistObjectiveReferences[] = {
    {"fkIDrace", "STA_race", "IDrace", kRaceNameLabel, " ", false},
};

// Exists for the column that kTeamHistoryLabel reads; without the entry it would be called just
// "Name".
constexpr ColumnDescriptor kTeamHistoryColumns[] = {
    {"value_sz_name", "Historical team name", "Name the team used in past seasons"},
};

// The columns come in pairs for this season and the next. kSponsorsColumns lists the same seven in
// the same order, so a column added here is shown with a team's sponsors only if it is added there
// as well.
constexpr ColumnDescriptor kTeamSponsorColumns[] = {
    {"fkIDsponsor", "Sponsor", "Sponsoring company"},
    {"value_i_contract_year_start", "Start year", "First season of the sponsorship"},
    {"value_i_contract_year_end", "End year", "Last season of the sponsorship"},
    {"value_i_pos_curr", "Current position", "Place of the sponsor in the team name this season"},
    {"value_i_pos_next", "Next position", "Place of the sponsor in the team name next season"},
    {"value_i_budget", "Current budget", "Money the sponsor gives this season"},
    {"value_i_budget_next", "Next budget", "Money the sponsor gives next season"},
};

// A sponsorship row needs its sponsor, so "0" is not a valid way to say "none". The label comes
// from gene_sz_name in DYN_sponsor, the same column name that teams use.
constexpr ReferenceDescriptor kTeamSponsorReferences[] = {
    {"fkIDsponsor", "DYN_sponsor", "IDsponsor", kNameLabel, " ", false},
};

constexpr ColumnDescriptor kSponsorColumns[] = {
    {"IDsponsor", "Sponsor ID", "Unique identifier of the sponsor"},
    {"gene_sz_name", "Sponsor name", "Name of the sponsoring company"},
};

// "peak_value" has neither a category word nor a type marker, so the derived name would already be
// right. Others would not be: "value_f_FIT" gives "Fit", and "value_f_fat_phy" gives "Fat phy".
constexpr ColumnDescriptor kFitnessColumns[] = {
    {"value_f_FIT", "Fitness", "Current fitness level"},
    {"value_f_injury", "Injury", "Severity of the current injury"},
    {"value_i_injury_num_days", "Injury days", "Remaining injury duration"},
    {"value_f_fat_phy", "Physical fatigue", "Accumulated physical fatigue"},
    {"value_f_freshness", "Freshness", "How rested the cyclist is"},
    {"peak_value", "Peak value", "Current height of the form peak"},
    {"value_f_prepa", "Preparation", "Progress of the race preparation"},
    {"value_i_preseason", "Preseason", "Preseason training state"},
};

// These three values sit in a table of their own, apart from the peak_value column of
// DYN_cyclist_fitness, so the view needs a separate linked record for them.
constexpr ColumnDescriptor kPeakDetailColumns[] = {
    {"value_f_training", "Training contribution", "Part of the form peak that comes from training"},
    {"value_f_race", "Race contribution", "Part of the form peak that comes from racing"},
    {"value_f_stages", "Stage contribution", "Part of the form peak that comes from stages ridden"},
};

constexpr ColumnDescriptor kProgressionColumns[] = {
    {"value_i_season_bit", "Season flags", "Progression events of the season as bit flags"},
    {"value_i_eval", "Evaluation", "Overall progression evaluation"},
    {"value_i_tour", "Stage racing", "Progress in stage races"},
    {"value_i_mountain", "Mountain", "Progress in the mountains"},
    {"value_i_timetrial", "Time trial", "Progress in time trials"},
    {"value_i_sprint", "Sprint", "Progress in sprints"},
    {"value_i_ardennaises", "Ardennes", "Progress in the hilly Ardennes classics"},
    {"value_i_flandriennes", "Cobbled classics", "Progress in the cobbled classics"},
    {"value_i_flat", "Flat", "Progress on flat roads"},
    {"value_i_workplan", "Work plan", "Training plan the cyclist follows"},
    {"iEvolutionMode", "Evolution mode", "How the cyclist's abilities evolve"},
};

// A derived name would drop "nb" and treat only some suffixes as acronyms: "gene_i_nb_race_u23"
// gives "Race U23", but "gene_i_nb_race_wt" gives "Race wt".
constexpr ColumnDescriptor kSeasonColumns[] = {
    {"gene_i_nb_stage", "Stages", "Stages ridden this season"},
    {"gene_i_nb_indispo", "Unavailable days", "Days unavailable this season"},
    {"gene_i_nb_classic", "Classics", "One-day classics ridden this season"},
    {"gene_i_nb_race", "Races", "Races ridden this season"},
    {"gene_i_nb_race_wt", "WorldTour races", "WorldTour races ridden this season"},
    {"gene_i_nb_race_ct", "Continental races", "Continental races ridden this season"},
    {"gene_i_nb_race_u23", "Under-23 races", "Under-23 races ridden this season"},
};

// "Unavailable days" is also the name of a column in kSeasonColumns. The two live in different
// tables, so only the description tells a reader which count is meant.
constexpr ColumnDescriptor kSatisfactionColumns[] = {
    {"value_i_numdayrace", "Race days", "Days raced that count towards satisfaction"},
    {"value_i_numrace", "Race count", "Races that count towards satisfaction"},
    {"value_f_sumsat", "Satisfaction total", "Sum of the satisfaction scores"},
    {"value_f_sumlevel", "Level total", "Sum of the race level scores"},
    {"value_i_indispo", "Unavailable days", "Days unavailable that count towards satisfaction"},
};

// The four columns hold selection states, yet no reference list goes with them: kTables passes an
// empty one for this table, so profile lookups find no target and the cells have no label from
// here.
constexpr ColumnDescriptor kNationalSelectionColumns[] = {
    {"fkIDinvitation_state_WC", "World Championships", "Selection state for the World Championships road race"},
    {"fkIDinvitation_state_WC_ITT", "World Championships time trial",
     "Selection state for the World Championships time trial"},
    {"fkIDinvitation_state_EC", "European Championships", "Selection state for the European Championships road race"},
    {"fkIDinvitation_state_EC_ITT", "European Championships time trial",
     "Selection state for the European Championships time trial"},
};

// CONSTANT is "Stable key" here because the race has a proper name in gene_sz_race_name. For
// "fkID_iconic_region" the rules would give the same text as the entry: the empty part before the
// second "_" is skipped, leaving "Iconic region".
constexpr ColumnDescriptor kRaceColumns[] = {
    {"IDrace", "Race ID", "Unique identifier of the race"},
    {"gene_sz_race_name", "Race name", "Name of the race"},
    {"gene_sz_abbreviation", "Abbreviation", "Short race abbreviation"},
    {"fkIDcountry", "Country", "Country hosting the race"},
    {"fkIDrace_class", "Race class", "Class of the race in the calendar"},
    {"fkIDfirst_stage", "First stage", "Opening stage of the race"},
    {"fkIDlast_stage", "Last stage", "Final stage of the race"},
    {"fkIDrace_type", "Race type", "Route type of the race"},
    {"gene_sz_filename", "File key", "Race asset filename"},
    {"CONSTANT", "Stable key", "Stable internal race key"},
    {"gene_f_popularity", "Popularity", "How popular the race is"},
    {"gene_i_number_stages", "Stage count", "Number of stages"},
    {"gene_sz_mailOrganisateur", "Organizer email", "Email address of the race organizer"},
    {"gene_sz_classification_xml", "Classification key", "Name of the classification definition"},
    {"gene_f_organisateur_coeff", "Organizer coefficient", "Weight of the organizer when teams are invited"},
    {"gene_b_national_tour", "National tour", "Whether the race is a national tour"},
    {"fkID_iconic_region", "Iconic region", "Region the race is famous for"},
    {"gene_i_comfort", "Comfort", "Comfort level of the race"},
    {"gene_b_aso", "ASO event", "Whether the race belongs to the ASO group"},
    {"gene_sz_currentvariant", "Current variant", "Route variant in use"},
    {"value_i_prime", "Prize money", "Prize money paid out"},
    {"gene_b_selected", "Selected", "Whether the race is on the calendar"},
    {"value_i_offsetLeapYear", "Leap-year offset", "Calendar offset applied in leap years"},
};

// First and last stage both lead into STA_stage and may name the same row, as for a race with one
// stage. Only the iconic region is optional; "0" in the other columns does not stand for "None".
constexpr ReferenceDescriptor kRaceReferences[] = {
    {"fkIDcountry", "STA_country", "IDcountry", kFlagLabel, " ", false},
    {"fkIDrace_class", "STA_race_class", "IDrace_class", kConstantLabel, " ", false},
    {"fkIDfirst_stage", "STA_stage", "IDstage", kStageLabel, " ", false},
    {"fkIDlast_stage", "STA_stage", "IDstage", kStageLabel, " ", false},
    {"fkIDrace_type", "STA_race_type", "IDrace_type", kConstantLabel, " ", false},
    {"fkID_iconic_region", "STA_region", "IDregion", kConstantLabel, " ", true},
};

// One row joins a team to a race. Only the team side is described, because the view lists these
// rows under a race and its key fkIDrace would repeat on each of them.
constexpr ColumnDescriptor kTeamRaceColumns[] = {
    {"fkIDteam", "Team", "Team entered in the race"},
    {"fkIDinvitation_state", "Invitation state", "Whether the team is invited, waiting or has declined"},
    {"gene_f_score", "Score", "Team's invitation score"},
    {"gene_i_rank", "Ranking", "Team's place in the invitation order"},
};

// The invitation state must lead to a row in STA_invitation_state: "0" is not shorthand for a team
// that was not invited.
constexpr ReferenceDescriptor kTeamRaceReferences[] = {
    {"fkIDteam", "DYN_team", "IDteam", kNameLabel, " ", false},
    {"fkIDinvitation_state", "STA_invitation_state", "IDinvitation_state", kConstantLabel, " ", false},
};

// The three entry limits also exist in kRaceClassColumns under the same raw and display names.
// These belong to one race, those to a class that many races use, so a change to the wording
// belongs in both lists.
constexpr ColumnDescriptor kRaceRulesColumns[] = {
    {"gene_i_max_team", "Maximum teams", "Most teams allowed to start"},
    {"gene_i_min_riders", "Minimum riders", "Fewest riders a team must start with"},
    {"gene_i_max_riders", "Maximum riders", "Most riders a team may start with"},
    {"regulation_TTT", "Team time-trial rules", "Rules for team time trials"},
};

// Of these columns the class view shows all eleven, in another order; kRaceClassFields sets that
// order. "gene_b_is_stagerace" would derive to "Is stagerace".
constexpr ColumnDescriptor kRaceClassColumns[] = {
    {"CONSTANT", "Race class", "Stable race class key"},
    {"gene_i_max_team", "Maximum teams", "Most teams allowed to start"},
    {"gene_i_min_riders", "Minimum riders", "Fewest riders a team must start with"},
    {"gene_i_max_riders", "Maximum riders", "Most riders a team may start with"},
    {"gene_i_sort_order", "Sort order", "Position of the class in lists"},
    {"value_i_veloquest_pass", "Veloquest passes", "Veloquest passes the class awards"},
    {"gene_sz_calendar_color", "Calendar color", "Color of the class in the calendar"},
    {"fkIDdivision", "Division", "Division the class is meant for"},
    {"value_i_cost", "Cost", "Cost of taking part"},
    {"gene_sz_material", "Material", "Material asset used for the class"},
    {"gene_b_is_stagerace", "Stage race", "Whether races of this class have several stages"},
};

// A race class may be meant for no division in particular: "0" then shows as "None", while a
// team's current division does not allow that.
constexpr ReferenceDescriptor kRaceClassReferences[] = {
    {"fkIDdivision", "STA_division", "IDdivision", kConstantLabel, " ", true},
};

// The raw prefixes are too short to derive from: "val_weight" would read "Val weight" and
// "pav_weight" "Pav weight". Only "itt_weight" would come out readable, as "ITT weight", because
// "itt" is a listed acronym.
constexpr ColumnDescriptor kRaceTypeColumns[] = {
    {"CONSTANT", "Route type", "Stable route type key"},
    {"mo_weight", "Mountain weight", "How much mountain ability counts on this route"},
    {"val_weight", "Hilly weight", "How much hill ability counts on this route"},
    {"rec_weight", "Recovery weight", "How much recovery counts on this route"},
    {"itt_weight", "Time-trial weight", "How much time-trial ability counts on this route"},
    {"pav_weight", "Cobblestone weight", "How much cobblestone ability counts on this route"},
    {"sp_weight", "Sprint weight", "How much sprint ability counts on this route"},
    {"pl_weight", "Flat weight", "How much flat-road ability counts on this route"},
    {"prl_weight", "Prologue weight", "How much prologue ability counts on this route"},
    {"mm_weight", "Medium-mountain weight", "How much medium-mountain ability counts on this route"},
};

// The date is one number built as YYYYMMDD: 20250706 is 6 July 2025. Such numbers sort in calendar
// order, but subtracting two of them does not give a count of days.
constexpr ColumnDescriptor kStageColumns[] = {
    {"IDstage", "Stage ID", "Unique identifier of the stage"},
    {"fkIDrace", "Race", "Race the stage belongs to"},
    {"gene_i_computed_date", "Date", "Stage date stored as YYYYMMDD"},
    {"gene_i_stage_number", "Stage number", "Position within the race"},
    {"gene_sz_variant", "Stage route", "Route asset of the stage"},
    {"gene_b_selected", "Selected", "Whether the stage is raced"},
};

// A stage points to its race, and the race points back to its first and last stage, so the
// references form a loop between the two tables. Labels still end after one step, because no label
// column in this data is itself a reference.
constexpr ReferenceDescriptor kStageReferences[] = {
    {"fkIDrace", "STA_race", "IDrace", kRaceNameLabel, " ", false},
};

constexpr ColumnDescriptor kRegionColumns[] = {
    {"IDregion", "Region ID", "Unique identifier of the region"},
    {"CONSTANT", "Region", "Stable region name"},
    {"fkIDcountry", "Country", "Country the region belongs to"},
};

// A region must belong to a country. Cyclists reach a country only this way: their own table has
// fkIDregion and no country reference.
constexpr ReferenceDescriptor kRegionReferences[] = {
    {"fkIDcountry", "STA_country", "IDcountry", kFlagLabel, " ", false},
};

constexpr TableDescriptor kTables[] = {
    {"DYN_cyclist", "Cyclists", kCyclistColumns, kCyclistReferences},
    {"DYN_team", "Teams", kTeamColumns, kTeamReferences},
    {"DYN_palmares_team", "Team Palmar\u00e8s", kPalmaresTeamColumns, {}},
    {"STA_division", "Divisions", kDivisionColumns, {}},
    {"STA_team_ridertype_distrib", "Team Rider Strategies", kRiderStrategyColumns, kRiderStrategyReferences},
    {"DYN_contract_cyclist", "Cyclist contracts", kContractColumns, kContractReferences},
    {"DYN_cyclist_history", "Cyclist History", kCyclistHistoryColumns, kCyclistHistoryReferences},
    {"DYN_cyclist_objective", "Cyclist Objectives", kCyclistObjectiveColumns, kCyclistObjectiveReferences},
    {"DYN_team_history", "Team History", kTeamHistoryColumns, {}},
    {"DYN_team_sponsor", "Team Sponsors", kTeamSponsorColumns, kTeamSponsorReferences},
    {"DYN_sponsor", "Sponsors", kSponsorColumns, {}},
    {"DYN_cyclist_fitness", "Cyclist Fitness", kFitnessColumns, {}},
    {"DYN_cyclist_peak_detail", "Cyclist Peak Detail", kPeakDetailColumns, {}},
    {"DYN_cyclist_progression", "Cyclist Progression", kProgressionColumns, {}},
    {"DYN_cyclist_season", "Cyclist Season", kSeasonColumns, {}},
    {"DYN_cyclist_satisfaction", "Cyclist Satisfaction", kSatisfactionColumns, {}},
    {"DYN_cyclist_national_selection", "Cyclist National Selection", kNationalSelectionColumns, {}},
    {"STA_race", "Races", kRaceColumns, kRaceReferences},
    {"DYN_team_race", "Race Team Entries", kTeamRaceColumns, kTeamRaceReferences},
    {"STA_race_rules", "Race Entry Rules", kRaceRulesColumns, {}},
    {"STA_race_class", "Race Classes", kRaceClassColumns, kRaceClassReferences},
    {"STA_race_type", "Route Types", kRaceTypeColumns, {}},
    {"STA_stage", "Stages", kStageColumns, kStageReferences},
    {"STA_region", "Regions", kRegionColumns, kRegionReferences},
    {"STA_country", "Countries", {}, {}},
    {"STA_invitation_state", "Invitation States", {}, {}},
    {"STA_cyclist_state", "Cyclist states", {}, {}},
    {"STA_type_rider", "Rider types", {}, {}},
    {"STA_team_ridertype_distrib_cat", "Team Rider Strategy Categories", {}, {}},
};

// ---- Workspaces --------------------------------------------------------------------------------

constexpr std::string_view kCyclistTitle[] = {"gene_sz_firstname", "gene_sz_lastname"};
// The four columns are repeated from the groups below, so a summary column is not taken away from
// its group. The rule holds for teams and races as well.
constexpr std::string_view kCyclistSummary[] = {"fkIDteam", "fkIDregion", "value_f_current_ability", "fkIDtype_rider"};

// From here to kCyclistCareer, each list holds columns of DYN_cyclist for one group. A column with
// a descriptor but no place in a list is absent from the groups: here that is the case for
// IDcyclist, fkIDrace and fkIDlaststage.
constexpr std::string_view kCyclistIdentity[] = {"gene_sz_firstname", "gene_sz_lastname", "gene_sz_firstlastname",
                                                 "gene_i_birthdate",  "fkIDregion",       "gene_sz_photo",
                                                 "gene_i_size",       "gene_i_weight"};
constexpr std::string_view kCyclistTeamStatus[] = {"fkIDteam",          "fkIDcontract",       "fkIDtype_rider",
                                                   "fkIDcyclist_state", "fkIDcyclist_leader", "gene_b_will_retire"};
constexpr std::string_view kCyclistOverview[] = {"value_f_current_ability", "value_f_potentiel", "gene_f_popularity",
                                                 "gene_f_popularity_max"};
// Keep this list in step with kCyclistLimits: both have fourteen entries in the same order, so the
// n-th ability and the n-th limit concern the same skill. The eighth, for instance, is sprint in
// both.
constexpr std::string_view kCyclistAbilities[] = {
    "charac_i_plain",        "charac_i_mountain",  "charac_i_medium_mountain", "charac_i_downhilling",
    "charac_i_cobble",       "charac_i_timetrial", "charac_i_prologue",        "charac_i_sprint",
    "charac_i_acceleration", "charac_i_endurance", "charac_i_resistance",      "charac_i_recuperation",
    "charac_i_hill",         "charac_i_baroudeur"};
// The same fourteen skills with the "limit" prefix in place of "charac". An insertion in the
// middle of one list alone would shift the pairs that follow it.
constexpr std::string_view kCyclistLimits[] = {"limit_i_plain",       "limit_i_mountain",   "limit_i_medium_mountain",
                                               "limit_i_downhilling", "limit_i_cobble",     "limit_i_timetrial",
                                               "limit_i_prologue",    "limit_i_sprint",     "limit_i_acceleration",
                                               "limit_i_endurance",   "limit_i_resistance", "limit_i_recuperation",
                                               "limit_i_hill",        "limit_i_baroudeur"};
constexpr std::string_view kCyclistCareer[] = {"value_i_yearneopro", "gene_i_nb_total_victory", "gene_i_nb_tdf",
                                               "gene_i_nb_giro", "gene_i_nb_vuelta"};

// Groups hold views of the lists above, whose lengths are taken from the arrays. Adding a name to
// a list is therefore enough; there is no count to update.
constexpr WorkspaceGroupDescriptor kCyclistGroups[] = {
    {"Identity & physical", kCyclistIdentity},
    {"Team, contract & status", kCyclistTeamStatus},
    {"Overview", kCyclistOverview},
    {"Current abilities", kCyclistAbilities},
    {"Ability limits", kCyclistLimits},
    {"Career", kCyclistCareer},
};

// Leaves out the contract's own key, the cyclist and the current team, which already appear on the
// record the contract is opened from. Only the previous team remains as a reference.
constexpr std::string_view kContractFields[] = {"fkIDprevteam",     "finan_i_period_wage",    "iYearBegin",
                                                "iYearEnd",         "gene_b_active_contract", "iRole",
                                                "gene_i_hierarchy", "gene_bitfield_group"};
// Repeats all of kFitnessColumns in the same order. The linked-record lists decide which fields a
// view has and the descriptors only name them, so a new column must go into both.
constexpr std::string_view kFitnessFields[] = {"value_f_FIT",     "value_f_injury",    "value_i_injury_num_days",
                                               "value_f_fat_phy", "value_f_freshness", "peak_value",
                                               "value_f_prepa",   "value_i_preseason"};
constexpr std::string_view kPeakFields[] = {"value_f_training", "value_f_race", "value_f_stages"};
constexpr std::string_view kProgressionFields[] = {"value_i_season_bit",  "value_i_eval",         "value_i_tour",
                                                   "value_i_mountain",    "value_i_timetrial",    "value_i_sprint",
                                                   "value_i_ardennaises", "value_i_flandriennes", "value_i_flat",
                                                   "value_i_workplan",    "iEvolutionMode"};
constexpr std::string_view kSeasonFields[] = {"gene_i_nb_stage",   "gene_i_nb_indispo", "gene_i_nb_classic",
                                              "gene_i_nb_race",    "gene_i_nb_race_wt", "gene_i_nb_race_ct",
                                              "gene_i_nb_race_u23"};
// The field names must belong to the linked table, not to DYN_cyclist. Nothing checks this at
// compile time, since both are plain text.
constexpr std::string_view kSatisfactionFields[] = {"value_i_numdayrace", "value_i_numrace", "value_f_sumsat",
                                                    "value_f_sumlevel", "value_i_indispo"};
constexpr std::string_view kNationalSelectionFields[] = {"fkIDinvitation_state_WC", "fkIDinvitation_state_WC_ITT",
                                                         "fkIDinvitation_state_EC", "fkIDinvitation_state_EC_ITT"};

// Joins a cyclist to one row of each table: the third field is the column in DYN_cyclist, the
// fourth the column it must equal in the other table. With IDcyclist 12 and fkIDcontract 40, the
// contract is the row with IDcontract_cyclist 40, and the fitness row is the one with IDcyclist
// 12. The key names vary from table to table ("fkIDcyclist", "IDcyclist_season"), so they cannot
// be worked out from the table name. None of these rows is shared between riders.
constexpr LinkedRecordDescriptor kCyclistLinks[] = {
    {"Current contract", "DYN_contract_cyclist", "fkIDcontract", "IDcontract_cyclist", kContractFields, false},
    {"Fitness & recovery", "DYN_cyclist_fitness", "IDcyclist", "IDcyclist", kFitnessFields, false},
    {"Peak form", "DYN_cyclist_peak_detail", "IDcyclist", "IDcyclist", kPeakFields, false},
    {"Progression", "DYN_cyclist_progression", "IDcyclist", "fkIDcyclist", kProgressionFields, false},
    {"Current season", "DYN_cyclist_season", "IDcyclist", "IDcyclist_season", kSeasonFields, false},
    {"Satisfaction", "DYN_cyclist_satisfaction", "IDcyclist", "IDcyclist_satisfaction", kSatisfactionFields, false},
    {"National selection", "DYN_cyclist_national_selection", "IDcyclist", "IDcyclist_national_selection",
     kNationalSelectionFields, false},
};

// The rows belong to one cyclist, so fkIDcyclist is left out as it would repeat. The season comes
// first because it tells the rows apart.
constexpr std::string_view kHistoryColumns[] = {"value_i_year",     "fkIDteam_history",   "value_i_rank",
                                                "value_i_nb_stage", "value_i_nb_victory", "value_f_current_ability"};
constexpr std::string_view kObjectiveColumns[] = {"fkIDrace"};

// A collection is the many-row counterpart of a link: rows whose foreign column equals the
// record's key. Cyclist 12 gets each DYN_cyclist_history row with fkIDcyclist 12. The first five
// fields are all text, so two swapped values still compile and show up only as an empty or wrong
// list.
constexpr CollectionDescriptor kCyclistCollections[] = {
    {"history", "Season history", "DYN_cyclist_history", "IDcyclist", "fkIDcyclist", kHistoryColumns},
    {"objectives", "Objectives", "DYN_cyclist_objective", "IDcyclist", "fkIDcyclist", kObjectiveColumns},
};

// The photo cell holds the complete asset key, so it is used as it stands, with nothing put before
// or after it.
constexpr ArtworkKeyPattern kPhotoPatterns[] = {{ArtworkKeyPatternKind::kExact, ""}};
constexpr std::string_view kPhotoKinds[] = {"cyclistphoto", "cyclist_photo", "portrait", "photo"};

// The last field is false here, unlike in the team slots, so the kinds do not have to match. The
// key is already an asset name of its own, whereas a short team abbreviation could fit many
// assets.
constexpr ArtworkSlotDescriptor kCyclistArtwork[] = {
    {"cyclist_photo", "Cyclist photo", "gene_sz_photo", kPhotoPatterns, kPhotoKinds, false},
};

constexpr std::string_view kTeamTitle[] = {"gene_sz_name"};
constexpr std::string_view kTeamSummary[] = {"fkIDcountry", "fkIDdivision", "value_f_current_evaluation",
                                             "value_i_budget"};
// The two abbreviation columns stay together here because both serve as artwork keys; changing
// either one changes which images the team's slots look for.
constexpr std::string_view kTeamIdentity[] = {"gene_sz_name",           "gene_sz_shortname", "abbreviation",
                                              "jersey_sz_abbreviation", "fkIDcountry",       "gene_sz_manager_general",
                                              "gene_sz_suffixeMail",    "gene_b_licensed"};
// Holds the three division columns side by side. kTeamLinks opens the settings of the current
// division only, through fkIDdivision.
constexpr std::string_view kTeamCompetition[] = {"fkIDdivision", "fkIDnextdivision", "fkIDprevdivision", "fkIDrace",
                                                 "gene_b_selected"};
constexpr std::string_view kTeamEvaluation[] = {"value_f_current_evaluation", "value_f_prevyear_evaluation",
                                                "value_f_nextyear_evaluation"};
constexpr std::string_view kTeamFinance[] = {"value_i_budget", "gene_b_default_picking", "value_f_ridertype_importance",
                                             "gene_sz_color", "gene_sz_secondary_color"};

// Each team column with a descriptor is in one of these groups except IDteam and
// fkIDteam_ridertype_distrib. The second is still used: kTeamLinks follows it to the strategy row.
constexpr WorkspaceGroupDescriptor kTeamGroups[] = {
    {"Identity & branding", kTeamIdentity},
    {"Competition", kTeamCompetition},
    {"Evaluation", kTeamEvaluation},
    {"Finance & strategy", kTeamFinance},
};

constexpr std::string_view kPalmaresFields[] = {"gene_sz_full_name"};
// CONSTANT is among the fields as the only thing that names the row. The division's numeric key is
// left out, here as in the strategy list below.
constexpr std::string_view kDivisionFields[] = {"CONSTANT", "value_f_ratioRaceWanted"};
constexpr std::string_view kRiderStrategyFields[] = {"CONSTANT", "fkIDteam_ridertype_distrib_cat"};

// The joins run in both directions. The first matches the team's own IDteam against a foreign key
// in the other table, so that row belongs to one team. The other two follow a key stored in the
// team to a settings row and are marked shared: with teams 7 and 9 both in division 2, an edit
// made from team 7 also changes what team 9 uses.
constexpr LinkedRecordDescriptor kTeamLinks[] = {
    {"Palmar\u00e8s identity", "DYN_palmares_team", "IDteam", "fkIDteam", kPalmaresFields, false},
    {"Division settings", "STA_division", "fkIDdivision", "IDdivision", kDivisionFields, true},
    {"Rider strategy", "STA_team_ridertype_distrib", "fkIDteam_ridertype_distrib", "IDteam_ridertype_distrib",
     kRiderStrategyFields, true},
};

// These are columns of DYN_cyclist, since the roster lists cyclists and not teams. fkIDteam is
// left out because it has the same value in each row of one roster.
constexpr std::string_view kRosterColumns[] = {"gene_sz_firstname",       "gene_sz_lastname",  "fkIDtype_rider",
                                               "value_f_current_ability", "value_f_potentiel", "fkIDcontract",
                                               "gene_b_will_retire"};
constexpr std::string_view kSponsorsColumns[] = {"fkIDsponsor",
                                                 "value_i_contract_year_start",
                                                 "value_i_contract_year_end",
                                                 "value_i_pos_curr",
                                                 "value_i_pos_next",
                                                 "value_i_budget",
                                                 "value_i_budget_next"};

// The roster reads the same link as the cyclist's Team field, from the other end: team 7 lists the
// cyclists whose fkIDteam is 7. A cyclist whose fkIDteam changes therefore moves from one roster
// to the other with no second edit.
constexpr CollectionDescriptor kTeamCollections[] = {
    {"roster", "Roster", "DYN_cyclist", "IDteam", "fkIDteam", kRosterColumns},
    {"sponsors", "Sponsors", "DYN_team_sponsor", "IDteam", "fkIDteam", kSponsorsColumns},
};

// For a cell "ABC" the four patterns give "logo_ABC", "ABC_logo", "teamlogo_ABC" and "ABC". The
// bare text comes last as the least specific: on its own it could be the key of something other
// than a logo.
constexpr ArtworkKeyPattern kLogoPatterns[] = {{ArtworkKeyPatternKind::kPrefix, "logo_"},
                                               {ArtworkKeyPatternKind::kSuffix, "_logo"},
                                               {ArtworkKeyPatternKind::kPrefix, "teamlogo_"},
                                               {ArtworkKeyPatternKind::kExact, ""}};
constexpr std::string_view kLogoKinds[] = {"teamlogo", "team_logo", "logos/team", "team/logos", "logo_"};
// A cell "abc" gives "abc_maillot", then "abc" itself.
constexpr ArtworkKeyPattern kRaceJerseyPatterns[] = {{ArtworkKeyPatternKind::kSuffix, "_maillot"},
                                                     {ArtworkKeyPatternKind::kExact, ""}};
constexpr std::string_view kRaceJerseyKinds[] = {"3d/cyclist/cloth/team", "racejersey/team"};
// A cell "abc" gives "abc_minimaillot", "abc_maillot" and "abc". The last two are also keys of the
// race jersey, so the key alone cannot tell the two slots apart; the kinds have to.
constexpr ArtworkKeyPattern kMiniJerseyPatterns[] = {{ArtworkKeyPatternKind::kSuffix, "_minimaillot"},
                                                     {ArtworkKeyPatternKind::kSuffix, "_maillot"},
                                                     {ArtworkKeyPatternKind::kExact, ""}};
// Shares no entry with kRaceJerseyKinds. Keep it that way, since the two slots have key patterns
// in common.
constexpr std::string_view kMiniJerseyKinds[] = {"gui/minijersey/team", "minijersey/team"};

// Each slot demands a kind, because its patterns end in the bare cell text. The logo is keyed by
// "abbreviation" and both jerseys by "jersey_sz_abbreviation", so a team may have a kit key that
// differs from its short name.
constexpr ArtworkSlotDescriptor kTeamArtwork[] = {
    {"team_logo", "Team logo", "abbreviation", kLogoPatterns, kLogoKinds, true},
    {"team_race_jersey", "3D race jersey", "jersey_sz_abbreviation", kRaceJerseyPatterns, kRaceJerseyKinds, true},
    {"team_jersey", "Mini jersey", "jersey_sz_abbreviation", kMiniJerseyPatterns, kMiniJerseyKinds, true},
};

constexpr std::string_view kRaceTitle[] = {"gene_sz_race_name"};
constexpr std::string_view kRaceSummary[] = {"fkIDcountry", "fkIDrace_class", "fkIDrace_type", "gene_i_number_stages",
                                             "gene_f_popularity"};
// CONSTANT, the stable internal key, is an ordinary field of the race form, next to the display
// name.
constexpr std::string_view kRaceIdentity[] = {"gene_sz_race_name", "gene_sz_abbreviation", "gene_sz_filename",
                                              "CONSTANT",          "fkIDcountry",          "gene_sz_currentvariant"};
constexpr std::string_view kRaceClassification[] = {"fkIDrace_class",      "fkIDrace_type",        "fkIDfirst_stage",
                                                    "fkIDlast_stage",      "gene_i_number_stages", "fkID_iconic_region",
                                                    "gene_b_national_tour"};
constexpr std::string_view kRaceProminence[] = {"gene_f_popularity", "gene_i_comfort", "value_i_prime", "gene_b_aso",
                                                "gene_b_selected"};
constexpr std::string_view kRaceOrganization[] = {"gene_sz_mailOrganisateur", "gene_sz_classification_xml",
                                                  "gene_f_organisateur_coeff", "value_i_offsetLeapYear"};

// Together the four lists hold each column of kRaceColumns except IDrace, the key that the links
// and collections of a race match on.
constexpr WorkspaceGroupDescriptor kRaceGroups[] = {
    {"Identity", kRaceIdentity},
    {"Classification & route", kRaceClassification},
    {"Prominence & prizes", kRaceProminence},
    {"Organization & calendar", kRaceOrganization},
};

constexpr std::string_view kRaceRulesFields[] = {"gene_i_max_team", "gene_i_min_riders", "gene_i_max_riders",
                                                 "regulation_TTT"};
// Not in the order of kRaceClassColumns: the order of this list is its own and can change without
// touching the descriptors.
constexpr std::string_view kRaceClassFields[] = {
    "CONSTANT",          "gene_i_max_team",        "gene_i_min_riders",      "gene_i_max_riders",
    "gene_i_sort_order", "value_i_veloquest_pass", "gene_sz_calendar_color", "fkIDdivision",
    "value_i_cost",      "gene_sz_material",       "gene_b_is_stagerace"};
constexpr std::string_view kRaceTypeFields[] = {"CONSTANT",   "mo_weight", "val_weight", "rec_weight", "itt_weight",
                                                "pav_weight", "sp_weight", "pl_weight",  "prl_weight", "mm_weight"};

// The entry rules are found by the race's own IDrace and belong to that race alone. Class and
// route type are found by keys stored in the race and are shared, so changing a weight such as
// "mo_weight" from one race changes it for all races of that route type.
constexpr LinkedRecordDescriptor kRaceLinks[] = {
    {"Entry rules", "STA_race_rules", "IDrace", "fkIDrace", kRaceRulesFields, false},
    {"Race class settings", "STA_race_class", "fkIDrace_class", "IDrace_class", kRaceClassFields, true},
    {"Route type weights", "STA_race_type", "fkIDrace_type", "IDrace_type", kRaceTypeFields, true},
};

// The date and number come before the route, so a reader can place a stage in the race. fkIDrace
// is left out because it is the column that selects the rows.
constexpr std::string_view kStagesColumns[] = {"gene_i_computed_date", "gene_i_stage_number", "gene_b_selected",
                                               "gene_sz_variant"};
constexpr std::string_view kTeamEntriesColumns[] = {"fkIDteam", "fkIDinvitation_state", "gene_f_score", "gene_i_rank"};

// Both lists match IDrace against fkIDrace. A race's first and last stage are separate references
// in STA_race, so rows in the stage list do not by themselves set them.
constexpr CollectionDescriptor kRaceCollections[] = {
    {"stages", "Stages", "STA_stage", "IDrace", "fkIDrace", kStagesColumns},
    {"team_entries", "Team entries", "DYN_team_race", "IDrace", "fkIDrace", kTeamEntriesColumns},
};

// Joins the lists above into three record views. Fields are given by position, and several
// neighbours have the same type: title and summary columns, for example, could be swapped without
// a compile error. The table named in the fourth field is the one whose columns the title, summary
// and groups use, and whose keys the links and collections start from. Races have no artwork
// slots, hence the empty last field. The ids must stay unique, since find_workspace_descriptor
// returns the first match.
constexpr WorkspaceDescriptor kWorkspaces[] = {
    {"cyclists", "Cyclists", "Find and edit cyclist identity, team, ratings, abilities and career data", "DYN_cyclist",
     kCyclistTitle, kCyclistSummary, kCyclistGroups, kCyclistLinks, kCyclistCollections, kCyclistArtwork},
    {"teams", "Teams", "Edit team identity, division, evaluation, budget and strategy", "DYN_team", kTeamTitle,
     kTeamSummary, kTeamGroups, kTeamLinks, kTeamCollections, kTeamArtwork},
    {"races",
     "Races",
     "Edit race identity, classification, route, popularity and organization",
     "STA_race",
     kRaceTitle,
     kRaceSummary,
     kRaceGroups,
     kRaceLinks,
     kRaceCollections,
     {}},
};

// ---- Identities and signatures -----------------------------------------------------------------

constexpr std::string_view kCyclistSignature[] = {"IDcyclist", "gene_sz_firstname", "gene_sz_lastname"};
// Signatures list only a few identifying columns, not all those described above. A database that
// lacks some other column is still recognized.
constexpr std::string_view kTeamSignature[] = {"IDteam", "gene_sz_name"};
constexpr std::string_view kRaceSignature[] = {"IDrace", "gene_sz_race_name"};
// Requires fkIDrace as well as the key, so a stage table that is not tied to races does not count.
constexpr std::string_view kStageSignature[] = {"IDstage", "fkIDrace"};

// The first four tables are common to both editions; the last two mark the 2025 one and need only
// exist, with no column asked for. The order is part of the meaning, because kSignature2026 takes
// the first four by position. A new 2025 marker must therefore go at the end, or it would slip
// into the 2026 signature.
constexpr RequiredTable kSignature2025[] = {
    {"DYN_cyclist", kCyclistSignature}, {"DYN_team", kTeamSignature}, {"STA_race", kRaceSignature},
    {"STA_stage", kStageSignature},     {"STA_cyclist_statut", {}},   {"STA_race_pack", {}},
};

// The first four entries of the 2025 signature, which a 2025 database also satisfies.
constexpr std::span<const RequiredTable> kSignature2026 = std::span<const RequiredTable>(kSignature2025).first(4);

// 2025 must stay first. Each database that meets its signature also meets the shorter 2026 one, so
// in the other order 2025 would never be detected. A database with the four common tables but no
// STA_race_pack fails the first entry and is taken as 2026. Both entries point at the same tables
// and workspaces, so a change there reaches both editions.
constexpr GameProfile kProfiles[] = {
    {"yrx-2025", "Velmora 2025", "YRX 2025", kSignature2025, kTables, kWorkspaces},
    {"yrx-2026", "Velmora 2026", "YRX 2026", kSignature2026, kTables, kWorkspaces},
};

}  // namespace

// The span refers to a constant array with static storage, so profile pointers taken from it, such
// as the result of detect_profile, stay valid for the whole run.
std::span<const GameProfile> game_profiles() { return kProfiles; }

}  // namespace spokewright
